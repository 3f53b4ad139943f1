#pragma once
// The flash list as the front ends use it: the files to write, their
// addresses, warnings and the application the write makes boot, reckoned
// against the controller's connected chip and report, with the window's
// model of the rows.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flash_plan.h"

namespace vyn {

class AppController;
class FlashListModel;

// A path from the front end: a file URL becomes its local path, a plain path
// stands as it is; another URL (a link dragged from a browser) is no file and gives none.
std::optional<std::string> localPath(const QVariant& v);

class FileList : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ modelObject CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(int enabledCount READ enabledCount NOTIFY changed)
    // The application the list makes boot by setting the OTA data, and the
    // sentence naming it ("" and -1 when the write changes no choice).
    Q_PROPERTY(QString bootNote READ bootNote NOTIFY changed)
    Q_PROPERTY(int bootNoteItem READ bootNoteItem NOTIFY changed)

public:
    explicit FileList(AppController& ctl, QObject* parent = nullptr);
    ~FileList() override;

    // Local paths or file URLs (strings or QUrl); anything else is ignored.
    Q_INVOKABLE void add(const QVariantList& urlsOrPaths);
    void add(const std::vector<std::string>& paths);
    // Files with the addresses the user gave them (FlashList::addFiles).
    void add(const std::vector<FlashList::FileRequest>& requests);
    // Files classified elsewhere (once for several boards), appended in their order.
    void add(std::vector<FlashItem> items);
    Q_INVOKABLE void remove(int id);
    // Takes items out for a removal that can be undone, and puts them back.
    FlashList::Taken take(int id);
    FlashList::Taken takeAll();
    void putBack(FlashList::Taken taken);
    Q_INVOKABLE void toggle(int id, bool enabled);
    void setAddress(int id, uint32_t address);
    // The address typed into a card (parseAddress, against the connected chip's
    // flash size); false when the text is refused. The same address changes nothing.
    Q_INVOKABLE bool setAddressText(int id, const QString& text);
    // What the address field would do with `text`: {ok, text}, the text
    // naming the address it will use, or why it refuses the text.
    Q_INVOKABLE QVariantMap addressHint(const QString& text) const;
    Q_INVOKABLE void resetAddress(int id);
    Q_INVOKABLE void clear();

    const std::vector<FlashItem>& items() const { return list_.items(); }
    const FlashItem* find(int id) const { return list_.find(id); }
    int count() const { return static_cast<int>(list_.items().size()); }
    int enabledCount() const { return list_.enabledCount(); }
    std::vector<std::string> warnings(const FlashItem& item) const;
    std::optional<std::vector<Partition>> effectivePartitions() const;
    // Which application the list makes boot (see FlashList::bootPlan).
    std::optional<BootPlan> bootPlan() const;
    // The sentence naming the application the write makes boot, or "".
    std::string bootNoteText() const;
    QString bootNote() const { return QString::fromStdString(bootNoteText()); }
    int bootNoteItem() const;

    // The list itself, for the controller's options and its flash.
    FlashList& list() { return list_; }
    const FlashList& list() const { return list_; }
    FlashListModel& model() { return *model_; }
    // Places files without an address from the report, then refreshes.
    void autoAddress();
    // Recomputes the rows' warnings (the chip, the report or the language
    // changed) and tells the front ends.
    void refresh();

signals:
    void changed();

private:
    QObject* modelObject() const;

    AppController& ctl_;
    FlashList list_;
    std::unique_ptr<FlashListModel> model_;
};

}  // namespace vyn
