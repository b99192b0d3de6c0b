// The cutter that takes the payload of the first "mdat" atom out of a QuickTime movie: the bytes are the movie.
// Whatever it refuses it throws as an error; what it writes must be a part of the input.
#include "FuzzSupport.h"
#include "store/TSLibraryImport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vellora-fuzz-mdat-XXXXXX"));
    const QString movie = dir.filePath(QStringLiteral("movie.mov"));
    const QString cut = dir.filePath(QStringLiteral("cut.mp3"));
    const QByteArray input = fuzz::bytes(data, size);
    if (!fuzz::writeFile(movie, data, size))
        return 0;
    QFile::remove(cut);
    try {
        TSLibraryImport::extractQuicktimeMovie(movie, cut);
        QFile out(cut);
        if (!out.open(QIODevice::ReadOnly))
            fuzz::broken("the cut succeeded without a file");
        const QByteArray payload = out.readAll();
        if (payload.size() > input.size() || (!payload.isEmpty() && !input.contains(payload)))
            fuzz::broken("the cut is not a part of the movie");
    } catch (const platform::Error& error) {
        if (!error.isValid())
            fuzz::broken("a refusal without an error");
    }
    return 0;
}
