// tolx: The TOLVANE Converter.
int main() { return 0; }
