#pragma once
// What the window's QML needs beside the controller (context property `ui`):
// the fonts per language, the icon font, the one clock that drives every
// endless animation, the clipboard and the build texts.

#include <QElapsedTimer>
#include <QFont>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QTranslator>
#include <memory>

class QWindow;

namespace vyn {

class AppController;

namespace ui {

// Makes the enums of the controller and the log known to QML by name under
// `import Vyn.Types` (AppController.Connected, LogStore.Error); the objects
// themselves are the context properties. Call before loading any QML.
void registerQmlTypes();

// True when an OpenGL renderer name names a software rasteriser (Mesa's
// llvmpipe or softpipe, SwiftShader, Windows' basic or GDI renderers).
bool isSoftwareRenderer(const QString& glRenderer);

class UiSupport : public QObject {
    Q_OBJECT
    Q_PROPERTY(QFont font READ font NOTIFY fontsChanged)
    Q_PROPERTY(QFont monoFont READ monoFont NOTIFY fontsChanged)
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)
    // Milliseconds; advanced about 30 times a second while the window is
    // shown, still while it is minimised or hidden, fixed while the tour runs.
    Q_PROPERTY(double clock READ clock NOTIFY clockChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString builtAtText READ builtAtText CONSTANT)
    Q_PROPERTY(bool tourRunning READ tourRunning NOTIFY tourRunningChanged)
    // The step in which the idle decoration (backdrop, pulses, glyph) moves:
    // every frame on a graphics card, 4 frames a second when the window is
    // drawn by a software rasteriser, where each full-window frame costs
    // tens of milliseconds of CPU.
    Q_PROPERTY(int ambientStepMs READ ambientStepMs NOTIFY ambientStepMsChanged)
    // The whole text of an elided text under the pointer ("" when none) and where the pointer is
    // in the window: every text cut short with an ellipsis shows itself whole as a tooltip.
    Q_PROPERTY(QString elidedTip READ elidedTip NOTIFY elidedTipChanged)
    Q_PROPERTY(QPointF elidedTipAt READ elidedTipAt NOTIFY elidedTipChanged)

public:
    // The clock's value while the tour runs: the same pictures on every run.
    static constexpr double kTourClockMs = 4000.0;
    static constexpr int kFrameMs = 33;
    static constexpr int kSoftwareAmbientStepMs = 250;

    // `controller` may be null (tests of the fonts alone); with one, the
    // fonts follow its language.
    explicit UiSupport(AppController* controller, QObject* parent = nullptr);

    QFont font() const { return font_; }
    QFont monoFont() const { return monoFont_; }
    QString iconFamily() const { return iconFamily_; }
    double clock() const { return clock_; }
    QString versionText() const;
    QString builtAtText() const;
    bool tourRunning() const { return tourRunning_; }
    int ambientStepMs() const { return ambientStepMs_; }
    // Sets the idle step from the OpenGL renderer's name.
    void setRendererName(const QString& glRenderer);

    // The glyph text of a Material icon name ("bolt"), "" when unknown.
    Q_INVOKABLE QString icon(const QString& name) const;
    Q_INVOKABLE void copyText(const QString& text);

    // The window whose visibility starts and stops the clock.
    void setWindow(QWindow* window);
    // Freezes the clock at kTourClockMs (and lets it run again when false).
    void setTourRunning(bool running);
    // The fonts for this language code ("en", "ja", ...).
    void setLanguageCode(const QString& code);
    bool clockTicking() const { return frameTimer_.isActive(); }

    QString elidedTip() const { return elidedTip_; }
    QPointF elidedTipAt() const { return elidedTipAt_; }
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void elidedTipChanged();
    void fontsChanged();
    void clockChanged();
    void tourRunningChanged();
    void ambientStepMsChanged();

private:
    void updateTicking();
    void advance();

    QPointer<AppController> ctl_;
    QPointer<QWindow> window_;
    QFont font_, monoFont_;
    QString iconFamily_;
    QString languageCode_;
    double clock_ = 0.0;
    bool tourRunning_ = false;
    // Until the renderer is known, the cheap step: a software rasteriser is what makes it matter.
    int ambientStepMs_ = kSoftwareAmbientStepMs;
    bool clockStopped_ = false;  // VYN_ANIMATION_FPS=0
    bool hadWindow_ = false;     // a window was given: once it is gone the clock stops
    QTimer frameTimer_;
    QElapsedTimer sinceTick_;
    // Qt's own texts (the controls' and file dialogs' words) in the window's language.
    std::unique_ptr<QTranslator> qtTranslator_;
    void loadQtTexts(const QString& code);
    QString elidedTip_;
    QPointF elidedTipAt_;
};

}  // namespace ui
}  // namespace vyn
