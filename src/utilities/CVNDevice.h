#pragma once

#include <QString>
#include <array>
#include <mutex>

// The machine the application runs on, described once. The codes keep their values (other parts choose texts
// and ranges by them: class 10 gives the player its wide pitch range); the texts tell the Linux truth.
class CVNDevice {
public:
    static constexpr int kDeviceTypeComputer = 48;
    static constexpr int kDevicePlatformComputer = 6;
    static constexpr quint64 kDeviceClassComputer = 10;

    static CVNDevice& sharedDevice();

    static QString deviceName();  // the machine's architecture (uname)
    static QString deviceModel(); // the product name from DMI, or the device-tree model
    static QString deviceTypeAsString(int type);
    static QString devicePlatformAsString(int platform);
    static QString deviceModelName();
    static QString deviceModelNumber();
    // The second space-separated part of the system version text when it has at least three, else the whole.
    static QString deviceOSVersion();
    // The system version text: "Version <kernel release> (<distribution>)".
    static QString operatingSystemVersionString();

    // The rules, apart for tests.
    static QString osVersionFromVersionText(const QString& text);
    static std::array<quint64, 3> versionNumbers(const QString& version);
    static QString hostNameWithLocalExtension(const QString& name);

    int deviceType() const { return m_deviceType; }
    int devicePlatform() const { return m_devicePlatform; }
    quint64 deviceClass() const { return m_deviceClass; }
    quint64 osVersion() const { return m_osVersion; }
    quint64 osVersionMajorRev() const { return m_osVersionMajorRev; }
    quint64 osVersionMinorRev() const { return m_osVersionMinorRev; }
    quint64 deviceVersion() const { return 0; }
    quint64 deviceRevision() const { return 0; }
    double screenSize() const { return 0.0; }
    // The host name ending in ".local"; null when it cannot be read (asked again next time).
    QString hostName();

private:
    CVNDevice();
    void setDeviceTypeClassPlatform();
    void setupOsVersion();

    int m_deviceType = 0;
    int m_devicePlatform = 0;
    quint64 m_deviceClass = 0;
    quint64 m_osVersion = 0;
    quint64 m_osVersionMajorRev = 0;
    quint64 m_osVersionMinorRev = 0;
    std::mutex m_hostNameLock;
    QString m_hostName;
};
