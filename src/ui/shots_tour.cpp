/*
 * Drives the window through a fixed list of pages without user input, saves a picture of each and
 * ends with an exit status. The run is one chain of steps, start, begin, shoot for each page,
 * disconnectAndEnd, end, in which each step arms the single timer for the next. Because there is
 * one timer and one stored callback, no two waits may overlap. The waits go on when their time
 * runs out, while a lost window or a failed write leads straight to end(), which accepts the first
 * status it is given.
 */
#include "ui/shots_tour.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QVariant>
#include <cstdio>
#include <memory>

#include "app/controller.h"
#include "l10n/l10n.h"
#include "ui/ui_support.h"

namespace vyn::ui {

namespace {

const QString kTourPrefix = QStringLiteral("--shots-tour=");
const QString kAddPrefix = QStringLiteral("--shots-add=");
const QString kSizePrefix = QStringLiteral("--shots-size=");

void printError(const QString& message) {
    const QByteArray text = message.toUtf8();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}

}  // namespace

// The first argument with a given prefix decides; later ones with the same prefix are not looked
// at, even when the first has an empty or unusable value.
std::optional<ShotsTour> parseShotsTour(const QStringList& arguments) {
    const QString* tourArg = nullptr;
    for (const QString& a : arguments) {
        if (a.startsWith(kTourPrefix)) {
            tourArg = &a;
            break;
        }
    }
    if (!tourArg) return std::nullopt;
    ShotsTour tour;
    tour.folder = tourArg->mid(kTourPrefix.size());
    if (tour.folder.isEmpty()) return std::nullopt;
    for (const QString& a : arguments) {
        if (a.startsWith(kAddPrefix)) {
            tour.addFile = a.mid(kAddPrefix.size());
            break;
        }
    }
    for (const QString& a : arguments) {
        if (!a.startsWith(kSizePrefix)) continue;
        const QStringList wh = a.mid(kSizePrefix.size()).split(QLatin1Char('x'));
        bool okW = false, okH = false;
        // "1280x800" gives 1280 and 800. "1280" or "1x2x3" does not split into two parts, so both
        // flags stay false and the size stays unset.
        const int w = wh.size() == 2 ? wh[0].toInt(&okW) : 0, h = wh.size() == 2 ? wh[1].toInt(&okH) : 0;
        if (okW && okH && w >= 320 && h >= 320 && w <= 8192 && h <= 8192) tour.size = QSize(w, h);
        break;
    }
    return tour;
}

namespace {

// Opacity belongs to one item and is not passed down as a value: a text inside a faded-out page
// still reports 1. So the whole parent chain is checked.
bool shown(const QQuickItem* item) {
    for (const QQuickItem* p = item; p; p = p->parentItem())
        if (!p->isVisible() || p->opacity() <= 0.01) return false;
    return true;
}

// A glyph of the icon font (the Unicode private use area) is drawn centred in its square; a pixel more
// on each side is no cut.
bool onlyIconGlyphs(const QString& text) {
    // The range is the private use area of the 16-bit plane. An empty text passes as well, which
    // is why the caller tests for that separately.
    for (const QChar c : text)
        if (c.unicode() < 0xE000 || c.unicode() > 0xF8FF) return false;
    return true;
}

// Walks the tree depth first and leaves out invisible items with everything below them.
void findClipped(QQuickItem* item, QStringList& out) {
    if (!item || !item->isVisible()) return;
    // Texts, labels included: QQuickText's elide (ElideNone = 3), wrapMode (NoWrap = 0) and
    // fontSizeMode (FixedSize = 0; a text that shrinks its font to fit is never cut).
    if (item->inherits("QQuickText") && shown(item)) {
        const QString text = item->property("text").toString();
        const int elide = item->property("elide").toInt();
        const int wrap = item->property("wrapMode").toInt();
        const int fit = item->property("fontSizeMode").toInt();
        // The implicit width is what the text would take on one line, the width is what the layout
        // gave it. 120 px of text in 118.5 px of room is listed, in 119.5 px it is not, as up to
        // one pixel is allowed for rounding.
        const qreal need = item->implicitWidth(), has = item->width();
        if (!text.trimmed().isEmpty() && !onlyIconGlyphs(text) && elide == 3 && wrap == 0 && fit == 0 &&
            need > has + 1.0)
            out << QStringLiteral("\"%1\" (%2 px wide, %3 px of room)").arg(text).arg(qRound(need)).arg(qRound(has));
    }
    for (QQuickItem* child : item->childItems()) findClipped(child, out);
}

}  // namespace

QStringList clippedTexts(QQuickItem* root) {
    QStringList out;
    findClipped(root, out);
    return out;
}

QString tourPicturePath(const QString& folder, const QString& fileName) {
    return QDir::toNativeSeparators(QDir(folder).filePath(fileName));
}

ShotsTourRunner::ShotsTourRunner(ShotsTour tour, AppController& controller, UiSupport* ui, QQuickWindow* window,
                                 QObject* parent)
    : ShotsTourRunner(std::move(tour), controller, ui, window, Timing{}, parent) {}

ShotsTourRunner::ShotsTourRunner(ShotsTour tour, AppController& controller, UiSupport* ui, QQuickWindow* window,
                                 Timing timing, QObject* parent)
    : QObject(parent), tour_(std::move(tour)), ctl_(controller), ui_(ui), window_(window), timing_(timing) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Taken out before it runs, because the step usually calls after(), which stores the
        // following step in onTimer_; clearing afterwards would wipe that one.
        auto next = std::move(onTimer_);
        onTimer_ = nullptr;
        if (next) next();
    });
}

// May emit finished before it returns, when there is no visible window, so receivers connect
// first. A second call does nothing.
void ShotsTourRunner::start() {
    if (started_) return;
    started_ = true;
    if (ui_) ui_->setTourRunning(true);
    if (!windowAlive()) {
        end(1);
        return;
    }
    // The tour begins once the window has drawn a frame; should no frame come
    // (nothing asked for one), it begins anyway a moment later.
    connect(
        window_, &QQuickWindow::frameSwapped, this,
        [this] {
            if (!begun_) begin();
        },
        Qt::SingleShotConnection);
    // The frame signal and this timer both lead to begin(); begun_ lets the first one through.
    after(3000, [this] {
        if (!begun_) begin();
    });
    // Asks for a frame, since an idle window may not draw one by itself.
    window_->update();
}

bool ShotsTourRunner::windowAlive() const { return window_ && window_->isVisible(); }

// Replaces a step still waiting, as there is one timer and one slot for the callback.
void ShotsTourRunner::after(int ms, std::function<void()> then) {
    onTimer_ = std::move(then);
    timer_.start(ms);
}

// The condition is checked at once and then after each poll. When the checks run out, then() is
// called just as if the condition held, so a slow or absent board delays the tour without stopping
// it.
void ShotsTourRunner::waitUntil(std::function<bool()> condition, int limitMs, std::function<void()> then,
                                bool needWindow) {
    // At most limit/poll checks after the first one, as the limit allows.
    const int checks = std::max(1, limitMs / std::max(1, timing_.pollMs));
    // The step refers to itself weakly; a strong reference inside its own closure would keep it
    // alive for good. Between checks the callback waiting in onTimer_ owns it, and dropping that
    // callback frees the step.
    auto step = std::make_shared<std::function<void(int)>>();
    *step = [this, condition = std::move(condition), then = std::move(then), needWindow, checks,
             weak = std::weak_ptr<std::function<void(int)>>(step)](int n) {
        if (needWindow && !windowAlive()) {
            end(1);
            return;
        }
        // With a limit of 30000 ms and a poll of 100 ms, checks is 300: the first check has n = 0
        // and the last n = 300, about 30 s later.
        if (condition() || n >= checks) {
            then();
            return;
        }
        auto self = weak.lock();
        if (!self) return;
        after(timing_.pollMs, [self, n] { (*self)(n + 1); });
    };
    (*step)(0);
}

void ShotsTourRunner::begin() {
    if (begun_ || done()) return;
    begun_ = true;
    // Drops the fallback from start(), which is still waiting when a frame came first.
    timer_.stop();
    onTimer_ = nullptr;
    // mkpath also succeeds for a folder that already exists.
    if (!QDir().mkpath(tour_.folder) || !QFileInfo(tour_.folder).isDir()) {
        end(1, QString::fromStdString(vyn::tr("tour.folderFailed", {{"path", tour_.folder.toStdString()}})));
        return;
    }
    // The pointer of a virtual display starts in the middle of the screen,
    // where it would leave a hover highlight in the pictures; it goes to the
    // empty lower left corner of the sidebar instead.
    if (windowAlive() && tour_.size) window_->resize(*tour_.size);
    if (windowAlive()) {
        const QRect frame = window_->geometry();
        // Two pixels in from the left and bottom edges, so the pointer is still inside the window.
        // The geometry is read after the resize.
        QCursor::setPos(window_->screen(), QPoint(frame.left() + 2, frame.bottom() - 2));
    }
    waitUntil([this] { return ctl_.workerReady(); }, timing_.workerLimitMs,
              [this] {
                  // The file goes in before connecting, so the list already holds it when the
                  // first page is pictured.
                  if (tour_.addFile) ctl_.files().add(std::vector<std::string>{tour_.addFile->toStdString()});
                  ctl_.connectDevice();
                  // A report alone is not enough: the controller must also be idle, so that no
                  // running operation shows in the pictures.
                  waitUntil([this] { return ctl_.report().has_value() && !ctl_.busy(); }, timing_.reportLimitMs,
                            [this] {
                                ctl_.dismissResult();
                                shoot(0);
                            });
              });
}

void ShotsTourRunner::showPage(const char* page) {
    // Calls a function of the QML window by its name. QML functions take their arguments as
    // QVariant, hence the wrapping; a name that does not match makes the call fail at run time,
    // not at build time.
    QMetaObject::invokeMethod(window_.data(), "showPageNamed", Q_ARG(QVariant, QVariant(QString::fromLatin1(page))));
}

// Takes picture number index and then calls itself for the next. The call stack does not grow,
// because each call returns once the timer is armed. An index past the list ends the series.
void ShotsTourRunner::shoot(int index) {
    if (index >= static_cast<int>(std::size(kTourShots))) {
        disconnectAndEnd();
        return;
    }
    if (!windowAlive()) {
        end(1);
        return;
    }
    showPage(kTourShots[index].page);
    // Gives the page time to load and finish its transitions before it is grabbed.
    after(timing_.settleMs, [this, index] {
        // Checked again, as the user can close the window during the wait.
        if (!windowAlive()) {
            end(1);
            return;
        }
        const QString path = tourPicturePath(tour_.folder, QString::fromLatin1(kTourShots[index].fileName));
        const QImage picture = window_->grabWindow();
        if (picture.isNull() || !picture.save(path, "PNG")) {
            end(1, QString::fromStdString(vyn::tr("tour.writeFailed", {{"path", path.toStdString()}})));
            return;
        }
        written_ << path;
        // Runs while the page is still the one in the picture, so that each cut text is reported
        // under the right page.
        for (const QString& cut : clippedTexts(window_->contentItem()))
            clipped_ << QString::fromStdString(
                vyn::tr("tour.clipped", {{"page", kTourShots[index].page}, {"text", cut.toStdString()}}));
        shoot(index + 1);
    });
}

void ShotsTourRunner::disconnectAndEnd() {
    // Shared by the signal handler and the wait, both of which outlive this function.
    auto disconnected = std::make_shared<bool>(false);
    // Connected before the request, so that an answer sent at once is not missed.
    connect(&ctl_, &AppController::operationFinished, this,
            [disconnected](AppController::Operation op, AppController::Outcome, const QString&) {
                if (op == AppController::Operation::disconnect) *disconnected = true;
            });
    ctl_.disconnectDevice();
    waitUntil(
        [this, disconnected] { return *disconnected || (!ctl_.busy() && ctl_.link() == LinkState::disconnected); },
        timing_.disconnectLimitMs,
        [this] {
            for (const QString& line : clipped_) printError(line);
            // The window is not needed any more: the pictures are written, so closing it now does
            // not turn the result into 1.
            end(clipped_.isEmpty() ? 0 : 2);
        },
        false);
}

void ShotsTourRunner::end(int code, const QString& message) {
    if (done()) return;
    timer_.stop();
    onTimer_ = nullptr;
    // Set before the signal, so that done() and exitCode() are already right in the receiver's
    // slot.
    exitCode_ = code;
    if (!message.isEmpty()) printError(message);
    emit finished(code);
}

}  // namespace vyn::ui
