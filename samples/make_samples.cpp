// Writes the shipped sample files (filled in with the first exporter).
int main() { return 0; }
