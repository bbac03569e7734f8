#pragma once

namespace Cli {

// Runs quillmarctl with its full argument vector: parses it, creates the application object
// the command needs (a QGuiApplication only for those that reach the desktop), runs the
// command and returns the exit status.
int main(int &argc, char **argv);

} // namespace Cli
