// What the online tests share: a local server, a download queue of the test's own in a temporary folder and
// a wait on the event loop.
#pragma once

#include "LocalHttpServer.h"

#include "online/CVNURLDownloadManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class OnlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_server.isListening());
        QDir(m_dir.path()).mkpath(QStringLiteral("downloads"));
        m_manager = CVNURLDownloadManager::create(m_dir.filePath(QStringLiteral("list/urlDownloadList.archive")),
                                                  QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("downloads"))));
        CVNURLDownloadManager::setShared(m_manager);
    }
    void TearDown() override {
        // Blocks still queued on the main queue finish before the queue goes.
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
        m_manager->waitForPendingSaves();
        CVNURLDownloadManager::setShared(nullptr);
    }
    QString cacheRoot() const { return m_dir.filePath(QStringLiteral("cache")); }
    static bool waitFor(const std::function<bool()>& done) {
        return vtest::runMainLoopUntil(done, std::chrono::seconds(60));
    }

    QTemporaryDir m_dir;
    LocalHttpServer m_server;
    CVNURLDownloadManager::Ptr m_manager;
};
