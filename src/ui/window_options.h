#pragma once
// The window program's command line: --port P, --baud B, --lang CODE (this
// run only), --demo (the demo board is listed as a port), --help, --version;
// the tour's own options are read by parseShotsTour. Anything else is ignored.

#include <QString>
#include <QStringList>
#include <optional>

#include "l10n/l10n.h"

namespace vyn::ui {

struct WindowOptions {
    std::optional<QString> port;
    std::optional<int> baud;
    std::optional<AppLang> language;
    bool demo = false;
    bool help = false;
    bool version = false;
};

// `arguments` without the program name. "--port P" and "--port=P" both work;
// a baud that is not a positive number and an unknown language code are ignored.
WindowOptions parseWindowOptions(const QStringList& arguments);

}  // namespace vyn::ui
