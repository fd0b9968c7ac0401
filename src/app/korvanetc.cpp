// Program entry: --help and --version (answered without a display), the main
// window, the application title, the reception dialog, and the event loop
// until the main window has closed.
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "monitor/ui/aboutdialog.h"
#include "monitor/ui/errorreport.h"
#include "monitor/ui/korvanep.h"
#include "monitor/ui/messagepump.h"
#include "monitor/ui/recievef.h"

namespace {

// Qt's own options, passed on to QApplication, and whether each takes the
// next argument as its value.
struct QtOption {
  std::string_view name;
  bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"display", true},         {"geometry", true},
    {"style", true},           {"stylesheet", true},
    {"reverse", false},        {"widgetcount", false},
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: korvane [--help | --version]\n"
               "A MIDI monitor: watches one MIDI input port and shows every message as it\n"
               "arrives.\n"
               "\n"
               "  -h, --help     print this help and exit\n"
               "      --version  print the version and exit\n"
               "\n"
               "Qt's own options (-platform, -style, ...) are passed on to Qt.\n"
               "KORVANE_MIDI_API=alsa, jack or none forces the MIDI system.\n");
}

// Handles the arguments that need no window. Returns the exit status when
// the program should end now; runs before QApplication, so it works without
// a display.
std::optional<int> HandleArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("korvane %s\n", KORVANE_VERSION);
      return 0;
    }
    // Qt takes "-name" and "--name", and "-style=value".
    std::string_view name = arg;
    if (name.starts_with("--"))
      name.remove_prefix(2);
    else if (name.starts_with("-"))
      name.remove_prefix(1);
    else
      name = {};
    if (const auto eq = name.find('='); eq != std::string_view::npos) name = name.substr(0, eq);
    const auto known = std::find_if(std::begin(kQtOptions), std::end(kQtOptions),
                                    [&](const QtOption& o) { return o.name == name; });
    if (name.empty() || known == std::end(kQtOptions)) {
      std::fprintf(stderr, "korvane: unknown argument '%s'\nTry 'korvane --help'.\n", argv[i]);
      return 2;
    }
    if (known->takesValue && arg.find('=') == std::string_view::npos) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "korvane: option '%s' needs a value\n", argv[i]);
        return 2;
      }
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = HandleArguments(argc, argv)) return *status;

  QApplication app(argc, argv);
  // The application's title (also the caption of the error report). Not the
  // display name: Qt would append that to every window caption.
  QApplication::setApplicationName(QStringLiteral("Korvane"));
  QApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));
  // Ties the windows to the installed menu entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.korvane.Korvane"));
  // Every window, dialogs and message boxes too, shows the program's icon.
  QApplication::setWindowIcon(korvane::ProgramIcon());
  // The ports' notifications reach their windows through this, in every
  // event loop of the program, modal ones included.
  korvane::TMessagePump pump;

  std::unique_ptr<korvane::TMonitorForm> form;
  try {
    form = std::make_unique<korvane::TMonitorForm>();
  } catch (const std::exception& e) {
    korvane::ShowErrorReport(e.what());
    return 1;
  }
  korvane::TRecieveForm recieveForm(form.get());
  korvane::RecieveForm = &recieveForm;

  form->show();
  const int result = QApplication::exec();
  korvane::RecieveForm = nullptr;
  return result;
}
