// Sets preferences and ends without writing them itself, as a quitting application does after its last change:
// "standard" through the shared store (on the file given first) and returns from main(), "exit" calls exit()
// from inside, "local" leaves a store of its own on the file to its destruction.
#include "platform/foundation/UserDefaults.h"

#include <QString>
#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[]) {
    if (argc < 3)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const char* how = argv[2];
    if (std::strcmp(how, "local") == 0) {
        platform::UserDefaults defaults(path);
        defaults.setObject(QVariantList{QVariantMap{{QStringLiteral("key"), QStringLiteral("title")}}},
                           QStringLiteral("sortKey"));
        return 0;
    }
    auto& defaults = platform::UserDefaults::standard();
    defaults.setFilePath(path);
    for (int i = 0; i < 50; ++i)
        defaults.setInteger(i, QStringLiteral("counter"));
    defaults.setObject(QVariantList{QVariantMap{{QStringLiteral("key"), QStringLiteral("title")}}},
                       QStringLiteral("sortKey"));
    if (std::strcmp(how, "exit") == 0)
        std::exit(0);
    return 0;
}
