// The analyser program: start-up of the engine and plug-ins, then the
// report asked for on the command line.
#ifndef HOST_PROGRAM_ANALYSER_H_
#define HOST_PROGRAM_ANALYSER_H_

#include <string>

namespace host {

// Runs the program; returns its exit status (0 fine, 1 a capture file
// that cannot be read or an interface that cannot be captured on, 2 a
// usage error). Call once per process.
int RunAnalyser(int argc, const char* const* argv);

struct Options;
// The packet loop of RunAnalyser: reads options.read_file, or captures
// on options.interface until a stop condition, and prints (and writes,
// with -w) every record as options ask. The engine and its plug-ins must
// have been started. Returns the exit status as RunAnalyser does.
int ReadCapture(const Options& options);

// The plug-in directory of the build tree or installation this program
// belongs to: "plugins" next to the executable when there is one, else
// the installed plug-in directory.
std::string DefaultPluginDir();

// The path of the running program, or "analyser" when the system does
// not tell.
std::string ExecutablePath();

}  // namespace host

#endif  // HOST_PROGRAM_ANALYSER_H_
