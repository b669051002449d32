#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;

namespace zorvanta::app {

class TBatteryVoltForm;
class TMainForm;
class UpDown;

// A stored threshold ("Min Voltage", "Full Voltage", "Empty Voltage"), in tenths of a volt, when
// present.
using StoredThresholdLookup = std::function<std::optional<int>(const QString& settingName)>;

// The three battery thresholds of the window (full, empty, minimum voltage): each up-down holds
// tenths of a volt and its read-only edit shows them in volts. Fits them to the nominal battery
// voltage and asks for that voltage when the UPS does not tell it.
class ThresholdsBinder : public QObject {
    Q_OBJECT

public:
    // stored must be callable; it is asked at every ApplyBatteryScale.
    ThresholdsBinder(TMainForm& form, StoredThresholdLookup stored, QObject* parent = nullptr);
    ~ThresholdsBinder() override;

    // Connects the changing handlers and key handlers and shows the three thresholds (call once
    // at start-up).
    void Attach();

    // Shows the nominal voltage rounded to whole volts, applies the scale row (if any), writes
    // the three edits, then applies the stored values through the changing handlers.
    void ApplyBatteryScale(long double nominalBatteryVoltage);

    // The battery voltage dialog, modal, not cancellable: the chosen nominal voltage (12, 24,
    // ... 96).
    int AskNominalBatteryVoltage();

    TBatteryVoltForm& BatteryVoltForm() { return *batteryVoltForm_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Threshold {
        UpDown* upDown;
        QLineEdit* edit;
        QString settingName;
    };

    // All three up-downs share these: the edit shows a new position only within the range.
    void UDChangingEx(const Threshold& threshold, int newPosition);
    // Page Up and Down move ten steps, the arrows one; returns whether the key was one of them.
    bool EKeyDown(const Threshold& threshold, int key);

    TMainForm& form_;
    StoredThresholdLookup stored_;
    // In the order the battery scale sets them.
    std::array<Threshold, 3> thresholds_;
    std::unique_ptr<TBatteryVoltForm> batteryVoltForm_;
};

} // namespace zorvanta::app
