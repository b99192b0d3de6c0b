#include "platform/audio/FFmpegLoader.h"

#include "platform/audio/FFmpegFunctions.h"
#include "platform/audio/FFmpegInput.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
}

#include "platform/foundation/Log.h"

#include <QElapsedTimer>

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::ffmpeg {

namespace {

using testing::kLibraryCount;
using Names = std::array<const char*, kLibraryCount>;

// In the order they depend on each other; each names its major version, which its interface is fixed by.
constexpr Names kBuiltNames = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

using testing::kAvcodec;
using testing::kAvformat;
using testing::kAvutil;
using testing::kSwresample;

// The dynamic linker's message without the library's name in front, which the message it goes into gives.
QString reasonFrom(const char* dlMessage, const char* soname) {
    QString reason = QString::fromLocal8Bit(dlMessage ? dlMessage : "unknown error");
    const QString prefix = QString::fromLatin1(soname) + QStringLiteral(": ");
    if (reason.startsWith(prefix))
        reason.remove(0, prefix.size());
    return reason;
}

class Loader {
public:
    static Loader& process() {
        // Never destroyed: threads still decoding while the process ends keep calling through the table.
        static Loader* loader = new Loader;
        return *loader;
    }

    const Functions* functions() {
        if (const Functions* loaded = m_loaded.load(std::memory_order_acquire))
            return loaded;
        return load(nullptr);
    }

    const Functions* load(QString* why) {
        if (const Functions* loaded = m_loaded.load(std::memory_order_acquire)) {
            if (why)
                why->clear();
            return loaded;
        }
        std::lock_guard lock(m_mutex);
        if (!m_tried) {
            m_tried = true;
            ++m_loadsTried;
            QElapsedTimer timer;
            timer.start();
            open();
            if (m_error.isEmpty())
                CVNLog(QStringLiteral("Loaded the audio libraries in %1 ms").arg(timer.elapsed()));
            else
                CVNLogWarning(QStringLiteral("No file can be read or written: %1").arg(m_error));
        }
        if (why)
            *why = m_error;
        return m_loaded.load(std::memory_order_relaxed);
    }

    QString error() {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

    int loadsTried() {
        std::lock_guard lock(m_mutex);
        return m_loadsTried;
    }

    void loadInBackground() {
        if (m_loaded.load(std::memory_order_acquire) || m_backgroundStarted.exchange(true))
            return;
        std::thread([this] { load(nullptr); }).detach();
    }

    // What ScopedLibraryNames sets aside and brings back.
    struct State {
        Names names;
        bool tried;
        QString error;
        const Functions* loaded;
    };

    State replace(const Names& names) {
        std::lock_guard lock(m_mutex);
        State earlier{m_names, m_tried, m_error, m_loaded.load(std::memory_order_relaxed)};
        m_names = names;
        m_tried = false;
        m_error.clear();
        m_loaded.store(nullptr, std::memory_order_release);
        m_backgroundStarted = false;
        return earlier;
    }

    void restore(const State& earlier) {
        std::lock_guard lock(m_mutex);
        m_names = earlier.names;
        m_tried = earlier.tried;
        m_error = earlier.error;
        m_loaded.store(earlier.loaded, std::memory_order_release);
    }

private:
    // Under m_mutex.
    void open() {
        // The libraries of a failed load stay open: unloading them would run their finalizers and unmap what their
        // initializers left (TLS, PKCS#11) while nothing is gained.
        std::array<void*, kLibraryCount> handles{};
        const auto fail = [&](const QString& message) { m_error = message; };
        for (int i = 0; i < kLibraryCount; ++i) {
            // Every symbol bound now: a library missing a function fails here, not at the first call.
            handles[size_t(i)] = dlopen(m_names[size_t(i)], RTLD_NOW | RTLD_LOCAL);
            if (!handles[size_t(i)])
                return fail(
                    QStringLiteral("the audio library %1 could not be loaded: %2")
                        .arg(QString::fromLatin1(m_names[size_t(i)]), reasonFrom(dlerror(), m_names[size_t(i)])));
        }
        Functions table;
#define VELLORA_FFMPEG_RESOLVE(library, name)                                                                          \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(handles[library], #name));                               \
    if (!table.name)                                                                                                   \
        return fail(QStringLiteral("the audio library %1 has no function %2")                                          \
                        .arg(QString::fromLatin1(m_names[library]), QStringLiteral(#name)));
        VELLORA_FFMPEG_FUNCTIONS(VELLORA_FFMPEG_RESOLVE)
#undef VELLORA_FFMPEG_RESOLVE
        // A hostile size field can ask for no more than this, whoever loads the libraries.
        table.av_max_alloc(kLargestAllocation);
        // Each load's table is kept for good: a thread may still call through an earlier one (only tests load twice).
        m_tables.push_back(std::make_unique<const Functions>(table));
        m_loaded.store(m_tables.back().get(), std::memory_order_release);
    }

    std::mutex m_mutex;
    std::atomic<const Functions*> m_loaded{nullptr};
    std::atomic<bool> m_backgroundStarted{false};
    int m_loadsTried = 0;
    Names m_names = kBuiltNames;
    bool m_tried = false;
    QString m_error;
    std::vector<std::unique_ptr<const Functions>> m_tables;
};

Loader::State g_setAside;

} // namespace

const Functions* functions() {
    return Loader::process().functions();
}

bool load(QString* why) {
    return Loader::process().load(why) != nullptr;
}

QString loadError() {
    return Loader::process().error();
}

void loadInBackground() {
    Loader::process().loadInBackground();
}

namespace testing {

ScopedLibraryNames::ScopedLibraryNames(const std::array<const char*, kLibraryCount>& sonames) {
    g_setAside = Loader::process().replace(sonames);
}

ScopedLibraryNames::~ScopedLibraryNames() {
    Loader::process().restore(g_setAside);
}

int loadsTried() {
    return Loader::process().loadsTried();
}

std::array<const char*, kLibraryCount> builtLibraryNames() {
    return kBuiltNames;
}

} // namespace testing

} // namespace platform::ffmpeg
