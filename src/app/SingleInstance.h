#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

class QLocalServer;
class QLocalSocket;

// One instance runs per user (and per data folder). The first start listens on a local socket in a folder only
// the user can open; a later start hands its files to it there and ends. Peers of another user are refused, and what
// arrives is checked: a bounded message of absolute paths, nothing else.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    using FilesHandler = std::function<void(const QStringList& paths)>;
    static constexpr qint64 kMaxMessageSize = 1 << 20;

    // `folder` holds the socket (the user's runtime folder by default).
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class HandOver { NoInstance, Handed, NotAnswered };
    // Hands the files to a running instance. Handed: it took them (the caller then ends); NotAnswered: one is
    // there but did not confirm (the caller must not start a second one either).
    HandOver handOverToRunningInstance(const QStringList& paths, int timeoutMs = 30000);
    // Becomes the running instance; false when the socket cannot be made.
    bool listen(FilesHandler handler);
    QString socketPath() const;
    bool isListening() const;

    // The message of a hand-over and its reading; nullopt for anything malformed.
    static QByteArray encode(const QStringList& paths);
    static std::optional<QStringList> decode(const QByteArray& message);

private:
    void accept();
    void read(QLocalSocket* socket);
    bool prepareFolder() const;

    QString m_folder;
    QLocalServer* m_server = nullptr;
    FilesHandler m_handler;
};
