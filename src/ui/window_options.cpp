/*
 * Walks the arguments once, left to right, and a later valid occurrence of an option replaces an
 * earlier one. The loop and its helper share the index, which is how a separate value is skipped.
 */
#include "ui/window_options.h"

namespace vyn::ui {

namespace {

// The value of option `name` at position i ("--name value" or "--name=value");
// advances i past a separate value.
std::optional<QString> valueOf(const QStringList& args, qsizetype& i, const QString& name) {
    const QString& a = args[i];
    if (a == name) {
        if (i + 1 >= args.size()) return std::nullopt;
        // Whatever follows is the value, even another option: "--port --demo" gives the port
        // "--demo" and leaves demo false.
        return args[++i];
    }
    // With "=" in the prefix, "--portable=x" does not pass for "--port".
    const QString prefix = name + QLatin1Char('=');
    if (a.startsWith(prefix)) return a.mid(prefix.size());
    return std::nullopt;
}

}  // namespace

WindowOptions parseWindowOptions(const QStringList& arguments) {
    WindowOptions o;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("--demo")) {
            o.demo = true;
        } else if (auto port = valueOf(arguments, i, QStringLiteral("--port"))) {
            if (!port->isEmpty()) o.port = *port;
        } else if (auto baud = valueOf(arguments, i, QStringLiteral("--baud"))) {
            bool ok = false;
            const int rate = baud->toInt(&ok);
            // Text, an empty value or an int overflow clears ok, so an earlier valid rate stays.
            if (ok && rate > 0) o.baud = rate;
        } else if (auto lang = valueOf(arguments, i, QStringLiteral("--lang"))) {
            if (auto l = AppLang::byCode(lang->trimmed().toLower().toStdString())) o.language = *l;
        }
    }
    return o;
}

}  // namespace vyn::ui
