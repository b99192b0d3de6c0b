#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

namespace appkit {

// An object whose state survives relaunches: it names its restorable keys and reads and writes their values.
class RestorableState {
public:
    virtual ~RestorableState() = default;
    virtual QStringList restorableStateKeyPaths() const = 0;
    virtual QVariant restorableValue(const QString& key) const = 0;
    virtual void restoreValue(const QString& key, const QVariant& value) = 0;
    // Extra state beyond the keys (the keys' values are written before it, read before it).
    virtual void encodeRestorableState(QVariantMap& coder) const { Q_UNUSED(coder); }
    virtual void restoreState(const QVariantMap& coder) { Q_UNUSED(coder); }
};

// The saved state of the application's windows and objects, by identifier, in one property-list file, so every
// value comes back with its type. Values must be property-list types (strings, numbers, booleans, dates, data,
// lists and maps of them); save fails for anything else.
class RestorationStore {
public:
    explicit RestorationStore(QString filePath);
    ~RestorationStore();
    RestorationStore(const RestorationStore&) = delete;
    RestorationStore& operator=(const RestorationStore&) = delete;
    static RestorationStore& shared();
    void setFilePath(const QString& filePath);

    void registerObject(const QString& identifier, RestorableState* object);
    // Keeps what the object has now (`encodeNow`), or what the last save took from it.
    void unregisterObject(const QString& identifier, bool encodeNow = true);

    // Takes the current state of every registered object and writes the file; false when it cannot be written.
    bool save();
    // As save, but writes only when the state differs from what this store last wrote (a save soon after each change
    // then costs no disk write when nothing changed).
    enum class SaveResult { Written, Unchanged, Failed };
    SaveResult saveIfChanged();
    // As saveIfChanged, but the file is made and written on a thread of its own, so a large state (a long play
    // queue) never holds the caller's thread: only the state is taken and compared here. `written` runs on that
    // thread once a write ends (true when it succeeded). Unchanged when nothing differs; Failed when the last
    // background write failed (this call then tries again).
    SaveResult saveIfChangedInBackground(std::function<void(bool written)> written = {});
    // Returns once every background write has ended. save, load and a new file path wait for them first.
    void waitForBackgroundWrites();
    // Reads the file; a missing or unreadable file gives no state (never an error to the user).
    void load();
    // Applies the loaded state of `identifier` to the object; false when none was saved.
    bool restore(const QString& identifier, RestorableState* object) const;
    QVariantMap stateFor(const QString& identifier) const { return m_state.value(identifier).toMap(); }
    void clear();

private:
    static QVariantMap encode(const RestorableState& object);
    bool write();
    static bool writeFile(const QString& path, const QVariantMap& state);
    QString m_filePath;
    QHash<QString, RestorableState*> m_objects;
    QVariantMap m_state;
    QVariantMap m_written; // what the file holds since the last write
    bool m_hasWritten = false;
    struct Background;
    std::shared_ptr<Background> m_background;
};

} // namespace appkit
