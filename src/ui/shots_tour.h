#pragma once
// The screenshot tour: an unattended run that adds an optional file, connects
// to the board, reads it, takes one picture each of the Flashing, Device and
// Flash & FS pages, disconnects and ends the program.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

class QQuickItem;
class QQuickWindow;

namespace vyn {

class AppController;

namespace ui {

class UiSupport;

struct ShotsTour {
    QString folder;                  // receives the pictures
    std::optional<QString> addFile;  // put into the flash list before connecting
    std::optional<QSize> size;       // the window's size for the pictures (not below its minimum)
    bool operator==(const ShotsTour&) const = default;
};

// Texts of the window that do not fit: visible, neither eliding nor wrapping,
// and wider than the room they have. One line each: the text and both widths.
QStringList clippedTexts(QQuickItem* root);

// The tour named by the arguments: the first "--shots-tour=" with a non-empty
// rest turns it on; the first "--shots-add=" gives the file to add, the first
// "--shots-size=WxH" (320..8192 each) the window's size. No tour without the
// first (the others are then ignored).
std::optional<ShotsTour> parseShotsTour(const QStringList& arguments);

// One picture: its page's name (as the window's page list, Pages.qml, names it) and its file name.
struct TourShot {
    const char* page;
    const char* fileName;
};
inline constexpr TourShot kTourShots[] = {{"flash", "flash.png"}, {"device", "device.png"}, {"storage", "storage.png"}};

// The picture's path: the folder joined with the name by the platform's separator.
QString tourPicturePath(const QString& folder, const QString& fileName);

// Runs the tour on the user-interface thread with timers (no nested event
// loops); the window stays live meanwhile. `finished` carries the exit
// status: 0 when the three pictures were written (also when the waits ran
// out on the way), 1 when the folder could not be made, a picture could not
// be written or the window went away, 2 when the pictures were written but a
// page showed a text cut off (each is named on standard error).
class ShotsTourRunner : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int pollMs = 100;
        int workerLimitMs = 30000;
        int reportLimitMs = 60000;
        int settleMs = 2600;
        int disconnectLimitMs = 30000;
    };

    ShotsTourRunner(ShotsTour tour, AppController& controller, UiSupport* ui, QQuickWindow* window,
                    QObject* parent = nullptr);
    ShotsTourRunner(ShotsTour tour, AppController& controller, UiSupport* ui, QQuickWindow* window, Timing timing,
                    QObject* parent = nullptr);

    // Begins after the window's next drawn frame.
    void start();
    bool done() const { return exitCode_.has_value(); }
    int exitCode() const { return exitCode_.value_or(1); }
    // Pictures written so far.
    const QStringList& written() const { return written_; }
    // The texts found cut off, one line each.
    const QStringList& clipped() const { return clipped_; }

signals:
    void finished(int exitCode);

private:
    void begin();
    // Calls `then` once `condition` holds or `limitMs` has run out (checking
    // every pollMs); with needWindow it stops the tour if the window goes away.
    void waitUntil(std::function<bool()> condition, int limitMs, std::function<void()> then, bool needWindow = true);
    void after(int ms, std::function<void()> then);
    void showPage(const char* page);
    void shoot(int index);
    void disconnectAndEnd();
    void end(int code, const QString& message = {});
    bool windowAlive() const;

    ShotsTour tour_;
    AppController& ctl_;
    QPointer<UiSupport> ui_;
    QPointer<QQuickWindow> window_;
    Timing timing_;
    QTimer timer_;
    std::function<void()> onTimer_;
    std::optional<int> exitCode_;
    QStringList written_;
    QStringList clipped_;
    bool started_ = false;
    bool begun_ = false;
};

}  // namespace ui
}  // namespace vyn
