/*
 * Gives QML its fonts, icon text, Qt translations, the animation clock and the tip for texts cut
 * short. A language change enters through setLanguageCode, which swaps fonts and Qt's translator
 * together. setWindow ties the object to a window: its events feed the tip, its visibility starts
 * and stops the clock, and its scene graph reports the renderer, which sets the step for ambient
 * animation. Window state, tour state and the stop setting meet in updateTicking, the one place
 * that starts or stops the frame timer. The renderer is read on the render thread and handed over
 * by a queued call.
 */
#include "ui/ui_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWindow>

#include "app/build_info.h"
#include "app/controller.h"
#include "l10n/l10n.h"
#include "ui/icon_font.h"
#include "ui/ui_fonts.h"

namespace vyn::ui {

UiSupport::UiSupport(AppController* controller, QObject* parent) : QObject(parent), ctl_(controller) {
    // Needs the QGuiApplication to exist already, and so does this constructor.
    iconFamily_ = loadIconFont();
    // VYN_ANIMATION_FPS (1..60) changes the clock's rate, for measuring what
    // the animations cost (bench/idle_window.sh); 0 stops it.
    int frameMs = kFrameMs;
    bool fpsGiven = false;
    // An unset variable also reads as 0, so the flag is what tells "stop the clock" from "not
    // given".
    const int fps = qEnvironmentVariableIntValue("VYN_ANIMATION_FPS", &fpsGiven);
    // Whole milliseconds: 30 gives 33 ms, 60 gives 16 ms. A number outside 0..60 leaves the normal
    // rate.
    if (fpsGiven && fps >= 1 && fps <= 60) frameMs = 1000 / fps;
    if (fpsGiven && fps == 0) clockStopped_ = true;
    frameTimer_.setInterval(frameMs);
    // Qt's default coarse timer may be off by about 5 percent, which would show as uneven motion.
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &UiSupport::advance);

    QString code = QString::fromLatin1(AppLang(AppLang::en).code().data(),
                                       static_cast<qsizetype>(AppLang(AppLang::en).code().size()));
    if (ctl_) {
        code = ctl_->property("language").toString();
        connect(ctl_, &AppController::languageChanged, this,
                [this] { setLanguageCode(ctl_->property("language").toString()); });
    }
    // A placeholder that differs from a real code, so that the call below does not return early
    // and the fonts are built the first time.
    languageCode_ = QStringLiteral("-");
    setLanguageCode(code);
    updateTicking();
}

// Has to run before QML that imports Vyn.Types is loaded.
void registerQmlTypes() {
    const QString reason = QStringLiteral("Only its enums are for QML; the object is a context property");
    qmlRegisterUncreatableType<AppController>("Vyn.Types", 1, 0, "AppController", reason);
    qmlRegisterUncreatableType<LogStore>("Vyn.Types", 1, 0, "LogStore", reason);
}

// Looks for a known name anywhere in the text, as drivers add versions and other details around
// it. An empty text gives false here; setRendererName treats that case itself.
bool isSoftwareRenderer(const QString& glRenderer) {
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "SwiftShader", "Software Rasterizer",
                             "Microsoft Basic Render", "GDI Generic"})
        if (glRenderer.contains(QLatin1String(name), Qt::CaseInsensitive)) return true;
    return false;
}

void UiSupport::setRendererName(const QString& glRenderer) {
    // An unknown renderer counts as software: the cheap step is the safe one.
    const int step = glRenderer.isEmpty() || isSoftwareRenderer(glRenderer) ? kSoftwareAmbientStepMs : kFrameMs;
    if (step == ambientStepMs_) return;
    ambientStepMs_ = step;
    emit ambientStepMsChanged();
}

QString UiSupport::versionText() const { return BuildInfo::current().versionText(); }
QString UiSupport::builtAtText() const { return BuildInfo::current().builtAtText(); }

QString UiSupport::icon(const QString& name) const { return iconText(name); }

void UiSupport::copyText(const QString& text) {
    // The clipboard pointer is checked, so without a clipboard the call does nothing.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

// A code that is not known gets the English fonts and Qt texts, while languageCode_ keeps the code
// as given, so the same code again is still recognised as no change.
void UiSupport::setLanguageCode(const QString& code) {
    if (code == languageCode_) return;
    languageCode_ = code;
    const AppLang lang = AppLang::byCode(code.toStdString()).value_or(AppLang::en);
    font_ = normalFont(lang);
    monoFont_ = ui::monoFont(lang);
    loadQtTexts(QString::fromLatin1(lang.code().data(), static_cast<qsizetype>(lang.code().size())));
    emit fontsChanged();
}

void UiSupport::loadQtTexts(const QString& code) {
    // The application does not own its translators, so the old one is taken out before it is
    // destroyed.
    if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
    qtTranslator_.reset();
    if (!QCoreApplication::instance()) return;
    // English is Qt's own language; the others come from Qt's translation files where installed.
    if (code != QLatin1String("en")) {
        // Stays local until it is both loaded and installed. If either fails it is destroyed here,
        // and Qt's own texts stay English.
        auto translator = std::make_unique<QTranslator>();
        // Qt's files name Chinese and Portuguese with their region.
        const QString locale = code == QLatin1String("zh")   ? QStringLiteral("zh_CN")
                               : code == QLatin1String("pt") ? QStringLiteral("pt_BR")
                                                             : code;
        if (translator->load(QLocale(locale), QStringLiteral("qt"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
            QCoreApplication::installTranslator(translator.get()))
            qtTranslator_ = std::move(translator);
    }
    // Texts already shown are made again in the new language.
    if (window_)
        if (QQmlEngine* engine = qmlEngine(window_)) engine->retranslate();
}

// The topmost shown text at `pos` (item coordinates of `item`) that is cut short with an ellipsis.
static QQuickItem* elidedTextAt(QQuickItem* item, const QPointF& scenePos) {
    if (!item || !item->isVisible() || item->opacity() <= 0.01) return nullptr;
    const QList<QQuickItem*> children = item->childItems();
    // Among siblings of equal z the later one is drawn on top, so the search starts at the end and
    // asks children before their parent.
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (QQuickItem* found = elidedTextAt(*it, scenePos)) return found;
    // The position stays in scene coordinates during the descent and is mapped into the item just
    // for this test.
    if (item->inherits("QQuickText") && item->property("truncated").toBool() &&
        item->contains(item->mapFromScene(scenePos)))
        return item;
    return nullptr;
}

// Watches the pointer without consuming anything: the event goes on to the base class in every
// case.
bool UiSupport::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::MouseMove || event->type() == QEvent::Leave)) {
        auto* quick = qobject_cast<QQuickWindow*>(window_);
        QString text;
        QPointF at;
        // When the pointer leaves the window this is skipped, the text stays empty and the tip is
        // cleared below.
        if (quick && event->type() == QEvent::MouseMove) {
            at = static_cast<QMouseEvent*>(event)->position();
            if (QQuickItem* found = elidedTextAt(quick->contentItem(), at)) text = found->property("text").toString();
        }
        // For the same text the tip follows after more than 24 px, counted as |dx| + |dy| from the
        // last announced place: a move of 10 and 10 is ignored, 20 and 10 moves it. Without the
        // threshold every mouse move would signal QML.
        if (text != elidedTip_ || (!text.isEmpty() && (at - elidedTipAt_).manhattanLength() > 24)) {
            elidedTip_ = text;
            elidedTipAt_ = at;
            emit elidedTipChanged();
        }
    }
    return QObject::eventFilter(watched, event);
}

void UiSupport::setWindow(QWindow* window) {
    // The old window is released first, so that its events and state changes no longer reach this
    // object.
    if (window_) {
        disconnect(window_, nullptr, this, nullptr);
        window_->removeEventFilter(this);
    }
    window_ = window;
    hadWindow_ = window != nullptr;
    if (window_) {
        window_->installEventFilter(this);
        connect(window_, &QWindow::visibilityChanged, this, &UiSupport::updateTicking);
        connect(window_, &QWindow::windowStateChanged, this, &UiSupport::updateTicking);
        // Queued, so the update runs after the window's destructor has finished and not in the
        // middle of it.
        connect(window_, &QObject::destroyed, this, &UiSupport::updateTicking, Qt::QueuedConnection);
        if (auto* quick = qobject_cast<QQuickWindow*>(window_)) {
            // Runs on the render thread with the scene graph's context current.
            QPointer<UiSupport> self(this);
            // A direct connection, because the OpenGL context is current on the thread that emits
            // the signal. A window whose scene graph is already running sends nothing until it is
            // set up again, so setWindow belongs before the first frame.
            connect(
                quick, &QQuickWindow::sceneGraphInitialized, quick,
                [self, quick] {
                    if (!self) return;
                    QString renderer;
                    const QSGRendererInterface* ri = quick->rendererInterface();
                    const auto api = ri ? ri->graphicsApi() : QSGRendererInterface::Unknown;
                    if (api == QSGRendererInterface::Software) {
                        // One of the names isSoftwareRenderer() looks for, so the two must stay in
                        // step.
                        renderer = QStringLiteral("Software Rasterizer");
                    } else if (api == QSGRendererInterface::OpenGL) {
                        QOpenGLContext* gl = QOpenGLContext::currentContext();
                        const auto* name =
                            gl ? reinterpret_cast<const char*>(gl->functions()->glGetString(GL_RENDERER)) : nullptr;
                        // No context or no name gives an empty text, which setRendererName counts
                        // as software.
                        renderer = name ? QString::fromLatin1(name) : QString();
                    } else {
                        // Direct3D, Vulkan or Metal: a graphics card draws the window.
                        renderer = QStringLiteral("hardware");
                    }
                    // Moves the result to this object's thread, where properties may change and
                    // signals reach QML. The guard is tested again there, as the object may be
                    // gone by then.
                    QMetaObject::invokeMethod(
                        self.data(),
                        [self, renderer] {
                            if (self) self->setRendererName(renderer);
                        },
                        Qt::QueuedConnection);
                },
                Qt::DirectConnection);
        }
    }
    updateTicking();
}

void UiSupport::setTourRunning(bool running) {
    if (running == tourRunning_) return;
    tourRunning_ = running;
    // The clock is put on a fixed value, so animations driven by it stand at the same phase in
    // every picture. When the tour flag is cleared, the clock goes on from that value.
    if (running && clock_ != kTourClockMs) {
        clock_ = kTourClockMs;
        emit clockChanged();
    }
    emit tourRunningChanged();
    updateTicking();
}

// Works out from the current state whether the timer should run and acts only on a difference, so
// it may be called at any time and any number of times.
void UiSupport::updateTicking() {
    // Without a window to watch (a test that makes its own) the clock runs.
    bool shown = !hadWindow_;
    if (window_) {
        const QWindow::Visibility v = window_->visibility();
        shown = window_->isVisible() && v != QWindow::Hidden && v != QWindow::Minimized &&
                !(window_->windowStates() & Qt::WindowMinimized);
    }
    const bool tick = shown && !tourRunning_ && !clockStopped_;
    if (tick && !frameTimer_.isActive()) {
        // Restarted together with the timer, so the time spent hidden is not counted in the first
        // step.
        sinceTick_.start();
        frameTimer_.start();
    } else if (!tick && frameTimer_.isActive()) {
        frameTimer_.stop();
    }
}

void UiSupport::advance() {
    // The clock moves by the real time that passed, so animations keep their
    // speed when a frame comes late; a pause does not make it jump.
    const qint64 elapsed = sinceTick_.restart();
    // A frame that took 40 ms adds 40. A stall of 3000 ms adds 250, so animations do not leap
    // ahead.
    clock_ += static_cast<double>(std::min<qint64>(elapsed, 250));
    emit clockChanged();
}

}  // namespace vyn::ui
