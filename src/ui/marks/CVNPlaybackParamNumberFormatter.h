#pragma once

#include "ui/marks/CVNNumberFormatter.h"
#include "utilities/CVNKeyValueObserver.h"

#include <memory>

class AudioPlaybackController;

// A number formatter for one playback parameter: texts, units, conversion and clamping come from the parameter
// operations and the playback controller's ranges. Unless its owner sets it by hand, the value of an empty
// entry follows the default parameter set.
class CVNPlaybackParamNumberFormatter : public CVNNumberFormatter {
    Q_OBJECT
public:
    // The controller gives the ranges and the default parameter set; none: the shared controller.
    explicit CVNPlaybackParamNumberFormatter(std::shared_ptr<AudioPlaybackController> controller = {},
                                             QObject* parent = nullptr);
    ~CVNPlaybackParamNumberFormatter() override;

    QString parameterKey() const { return m_parameterKey; }
    void setParameterKey(const QString& key);
    int parameter() const { return m_parameter; }
    void setParameter(int type);
    bool incremental() const { return m_incremental; }
    void setIncremental(bool on) { m_incremental = on; }
    int controlNameStyle() const { return m_controlNameStyle; }
    void setControlNameStyle(int style) { m_controlNameStyle = style; }
    int option() const { return m_option; }
    void setOption(int option) { m_option = option; }
    bool manualValueDefault() const { return m_manualValueDefault; }
    void setManualValueDefault(bool on);

    std::shared_ptr<AudioPlaybackController> playbackController() const;

    bool bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
              const QVariantMap& options = {}) override;
    bool unbind(const QString& binding) override;
    QVariantMap infoForBinding(const QString& binding) const override;
    QStringList exposedBindings() const override;
    void setValueForKey(const QVariant& value, const QString& key) override;
    void setNilValueForKey(const QString& key) override;

protected:
    virtual void setupValueDefaultBinding();

private:
    std::weak_ptr<AudioPlaybackController> m_controller;
    bool m_hasController = false;
    QString m_parameterKey;
    int m_parameter = 13;
    bool m_incremental = false;
    int m_controlNameStyle = 1;
    int m_option = 0;
    bool m_manualValueDefault = false;
    CVNBindingManager::Ptr m_paramBindingManager;
};

class CVNTempoFormatter : public CVNPlaybackParamNumberFormatter {
    Q_OBJECT
public:
    explicit CVNTempoFormatter(std::shared_ptr<AudioPlaybackController> controller = {}, QObject* parent = nullptr);
    ~CVNTempoFormatter() override;

protected:
    void setup() override;
    // The default follows the default tempo change as a speed factor.
    void setupValueDefaultBinding() override;

private:
    CVNKeyValueObserver::Ptr m_valueDefaultKvo;
    std::shared_ptr<platform::Object> m_observerToken;
};

class CVNPitchFormatter : public CVNPlaybackParamNumberFormatter {
    Q_OBJECT
public:
    explicit CVNPitchFormatter(std::shared_ptr<AudioPlaybackController> controller = {}, QObject* parent = nullptr);

protected:
    void setup() override;
};

// `file` YES: the music's gain in dB; NO (the default): the line input's.
class CVNGainFormatter : public CVNPlaybackParamNumberFormatter {
    Q_OBJECT
public:
    explicit CVNGainFormatter(std::shared_ptr<AudioPlaybackController> controller = {}, QObject* parent = nullptr);
    bool file() const { return m_file; }
    void setFile(bool file);

protected:
    void setup() override { setupParameterKey(); }
    void setupParameterKey();

private:
    bool m_file = false;
};

// `file` YES: the music's pan; NO (the default): the line input's.
class CVNPanFormatter : public CVNPlaybackParamNumberFormatter {
    Q_OBJECT
public:
    explicit CVNPanFormatter(std::shared_ptr<AudioPlaybackController> controller = {}, QObject* parent = nullptr);
    bool file() const { return m_file; }
    void setFile(bool file);

protected:
    void setup() override { setupParameterKey(); }
    void setupParameterKey();

private:
    bool m_file = false;
};
