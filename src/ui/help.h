// The help viewer: the text of one help context from the help file, in a
// window that scrolls; Esc closes it.
//
// The help file is searched under the names given (in order; the run gives
// "TOLX.HLP" in the current directory, or in the host program's directory,
// and then the copy beside the executable). When no context is asked for
// the message line shows "No help is available"; when no file opens, "Help
// file cannot be found"; when the file has no such context, "No help for
// this topic can be found".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "ui/console.h"
#include "ui/form.h"
#include "ui/message_line.h"

namespace tolx {

class HelpViewer final : public HelpProvider {
 public:
  // The help file is read through files.
  HelpViewer(FileSystem& files, Console& console, MessageLine& messages,
             std::vector<std::string> help_files);
  // Opens the window for context, runs its keys until Esc, restores the screen.
  void show_help(std::string_view context) override;
  // As show_help, the topic shown from the section the help file marks for
  // field (from its start when it marks none).
  void show_field_help(std::string_view context, int field) override;

 private:
  FileSystem* files_;
  Console& console_;
  MessageLine& messages_;
  std::vector<std::string> help_files_;
};

}  // namespace tolx
