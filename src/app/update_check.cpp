/*
 * Runs one update query at a time through the shared checker and turns its result into a status
 * text, log lines and at most one pending offer and one pending notice. check() starts the query,
 * _checked() stores the outcome and emits changed(), and the listener then collects it with the
 * two take functions, which empty their slot. Offered page addresses pass browsablePage() before
 * they are shown or opened, with the checker's default page as the fallback.
 */
#include "app/update_check.h"

#include <QPointer>
#include <QUrl>

#include "app/log_store.h"
#include "l10n/l10n.h"

namespace vyn {

UpdateCheck::UpdateCheck(std::shared_ptr<UpdateChecker> checker, LogStore& log, std::function<QString()> languageCode,
                         QObject* parent)
    : QObject(parent), checker_(std::move(checker)), log_(log), languageCode_(std::move(languageCode)) {}

void UpdateCheck::check(bool manual) {
    // A call during a running query is dropped, so the answer is handled by the manual flag of the
    // call that started it.
    if (checking_ || !checker_) return;
    checking_ = true;
    if (manual) status_.reset();
    emit changed();
    // The answer may arrive after this object is destroyed; the QPointer is then null and the
    // result is discarded.
    QPointer<UpdateCheck> self(this);
    checker_->fetch(languageCode_(), [self, manual](const UpdateChecker::Result& result) {
        if (self) self->_checked(manual, result);
    });
}

void UpdateCheck::_checked(bool manual, const UpdateChecker::Result& result) {
    if (result.info) {
        const UpdateInfo& info = *result.info;
        if (info.updateAvailable) {
            const std::string text = vyn::tr("upd.found", {{"version", info.versionText().toStdString()}});
            log_.add(text, LogLevel::info);
            status_ = text;
            statusOk_ = false;
            // An automatic check offers a version once per run; a manual one every time.
            if (manual || lastOfferedVersion_ != info.fullVersion) {
                lastOfferedVersion_ = info.fullVersion;
                pendingUpdate_ = info;
            }
        } else if (manual) {
            // An automatic check that finds nothing newer skips this branch, leaving the log and
            // the previous status as they were.
            const std::string text = vyn::tr("upd.latest");
            status_ = text;
            statusOk_ = true;
            pendingNotice_ = std::make_pair(text, true);
        }
    } else {
        const std::string text = vyn::tr("upd.failed", {{"err", result.error.toStdString()}});
        log_.add(text, LogLevel::warn);
        // An automatic check fails quietly: the log line only.
        if (manual) {
            status_ = text;
            statusOk_ = false;
            pendingNotice_ = std::make_pair(text, false);
        }
    }
    // Cleared before the signal, so a slot on changed() sees the finished state and can start
    // another check.
    checking_ = false;
    emit changed();
}

QVariantMap UpdateCheck::takePendingUpdate() {
    if (!pendingUpdate_) return {};
    // Moved out before reset() destroys the stored value; a second call returns an empty map.
    const UpdateInfo info = std::move(*pendingUpdate_);
    pendingUpdate_.reset();
    return QVariantMap{{QStringLiteral("versionText"), info.versionText()},
                       {QStringLiteral("version"), info.version},
                       {QStringLiteral("build"), info.build},
                       {QStringLiteral("fullVersion"), info.fullVersion},
                       {QStringLiteral("released"), info.released},
                       {QStringLiteral("page"), info.page},
                       {QStringLiteral("host"), pageHost(info.page)}};
}

// Must try the pages in the same order as openInBrowser(), or the host shown would differ from the
// one opened.
QString UpdateCheck::pageHost(const QString& url) const {
    // The host of the page "Open" will really open: the offer's, or the program's own instead.
    if (const std::optional<QUrl> page = browsablePage(url)) return page->host();
    if (const std::optional<QUrl> page = browsablePage(checker_ ? checker_->defaultPage() : QString()))
        return page->host();
    return {};
}

QVariantMap UpdateCheck::takePendingNotice() {
    if (!pendingNotice_) return {};
    const auto [text, good] = std::move(*pendingNotice_);
    pendingNotice_.reset();
    return QVariantMap{{QStringLiteral("text"), QString::fromStdString(text)}, {QStringLiteral("good"), good}};
}

void UpdateCheck::openInBrowser(const QString& url) {
    if (!checker_) return;
    if (const std::optional<QUrl> page = browsablePage(url)) {
        checker_->openInBrowser(*page);
        return;
    }
    // Only secure web pages go to the browser; anything else (a file, another
    // scheme, a relative path) could start more than a browser.
    const QString fallback = checker_->defaultPage();
    log_.add(vyn::tr("upd.badPage", {{"url", url.toStdString()}, {"page", fallback.toStdString()}}), LogLevel::warn);
    // The fallback passes the same test; if it fails too, nothing opens and only the warning
    // remains.
    if (const std::optional<QUrl> page = browsablePage(fallback)) checker_->openInBrowser(*page);
}

QString UpdateCheck::currentVersionText() const { return vyn::currentVersionText(); }

}  // namespace vyn
