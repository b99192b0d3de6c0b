/*
 * Describes the Linux machine and its system version through one shared object. The constructor
 * stores the fixed computer codes, then derives three version numbers from the kernel release: the
 * system text is built, its second word is taken out and that word is split at the dots. The
 * static helpers work without the object, except deviceModelName, which goes through it. The host
 * name is read later, on first request, under its own lock.
 */
#include "utilities/CVNDevice.h"

#include "platform/foundation/Log.h"
#include "utilities/CVNStringEnhancements.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QSysInfo>
#include <sys/utsname.h>
#include <unistd.h>

namespace {
// An absent or unreadable file gives an empty string, which lets deviceModel move on to its next
// candidate path.
QString readFirstLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Device-tree texts end in a NUL byte.
    QByteArray bytes = file.read(4096);
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes).section(QLatin1Char('\n'), 0, 0).trimmed();
}
} // namespace

CVNDevice& CVNDevice::sharedDevice() {
    static CVNDevice* device = new CVNDevice; // thread-safe static initialization; lives until exit
    return *device;
}

// Neither step may call sharedDevice(), directly or through deviceModelName: its static is still
// being initialized, and entering it again from the same thread is undefined.
CVNDevice::CVNDevice() {
    setDeviceTypeClassPlatform();
    setupOsVersion();
}

QString CVNDevice::deviceName() {
    utsname names{};
    if (uname(&names) != 0)
        return QSysInfo::currentCpuArchitecture();
    return QString::fromUtf8(names.machine);
}

QString CVNDevice::deviceModel() {
    for (const char* path :
         {"/sys/class/dmi/id/product_name", "/sys/devices/virtual/dmi/id/product_name", "/proc/device-tree/model"}) {
        const QString model = readFirstLine(QString::fromLatin1(path));
        if (!model.isEmpty())
            return model;
    }
    return {};
}

QString CVNDevice::deviceTypeAsString(int type) {
    return type == kDeviceTypeComputer ? QStringLiteral("Linux") : QString();
}

QString CVNDevice::devicePlatformAsString(int platform) {
    return platform == kDevicePlatformComputer ? QStringLiteral("Linux") : QString();
}

QString CVNDevice::deviceModelName() {
    return devicePlatformAsString(sharedDevice().devicePlatform());
}

QString CVNDevice::deviceModelNumber() {
    return QString(QLatin1String(""));
}

QString CVNDevice::operatingSystemVersionString() {
    return QStringLiteral("Version %1 (%2)").arg(QSysInfo::kernelVersion(), QSysInfo::prettyProductName());
}

QString CVNDevice::deviceOSVersion() {
    return osVersionFromVersionText(operatingSystemVersionString());
}

QString CVNDevice::osVersionFromVersionText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '));
    // "Version 6.8.0 (Debian)" has three parts and gives "6.8.0". A distribution name with spaces
    // only adds parts after the second, so it does not disturb the result.
    return parts.size() >= 3 ? parts.at(1) : text;
}

std::array<quint64, 3> CVNDevice::versionNumbers(const QString& version) {
    std::array<quint64, 3> numbers{0, 0, 0};
    const QStringList parts = version.split(QLatin1Char('.'));
    // Absent parts stay 0 and parts after the third are ignored: "6.8" gives 6, 8, 0. A negative
    // part becomes 0 instead of wrapping to a huge unsigned number.
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        const qint64 v = CVNString::integerValue(parts.at(i));
        numbers[size_t(i)] = v > 0 ? quint64(v) : 0;
    }
    return numbers;
}

QString CVNDevice::hostNameWithLocalExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only a last label of exactly "local" counts: "studio.local" stays as it is, "studio.lan"
    // becomes "studio.lan.local".
    if (dot >= 0 && name.mid(dot + 1) == QLatin1String("local"))
        return name;
    return name + QStringLiteral(".local");
}

void CVNDevice::setDeviceTypeClassPlatform() {
    m_deviceType = kDeviceTypeComputer;
    m_devicePlatform = kDevicePlatformComputer;
    m_deviceClass = kDeviceClassComputer;
    CVNLogDebug(QStringLiteral(
               "Device: name: %1, model: %2, type: %3, platform: %4, version: %5,%6, class: %7, screen size: %8")
               .arg(deviceName(), deviceModel(), deviceTypeAsString(m_deviceType),
                    devicePlatformAsString(m_devicePlatform), QString::number(deviceVersion()),
                    QString::number(deviceRevision()), QString::number(m_deviceClass),
                    QString::number(screenSize(), 'f', 1)));
}

void CVNDevice::setupOsVersion() {
    const auto numbers = versionNumbers(deviceOSVersion());
    m_osVersion = numbers[0];
    m_osVersionMajorRev = numbers[1];
    m_osVersionMinorRev = numbers[2];
    CVNLogDebug(QStringLiteral("OS Version: %1.%2.%3").arg(m_osVersion).arg(m_osVersionMajorRev).arg(m_osVersionMinorRev));
}

QString CVNDevice::hostName() {
    std::lock_guard guard(m_hostNameLock);
    if (!m_hostName.isNull())
        return m_hostName;
    char buffer[256] = {};
    // One byte is held back because gethostname need not end a truncated name with a NUL.
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    buffer[sizeof buffer - 1] = '\0';
    m_hostName = hostNameWithLocalExtension(QString::fromUtf8(buffer));
    return m_hostName;
}
