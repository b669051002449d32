/*
 * Keeps three up-downs and their edits in step. A position change reaches UDChangingEx, which
 * writes the text; a key pressed in an edit comes through the event filter to EKeyDown, which
 * moves the up-down and leaves the text to the first path. ApplyBatteryScale sets ranges,
 * positions and texts together and then lets stored values override the positions. All paths work
 * on the thresholds_ array, filled once in the constructor.
 */
#include "ThresholdsBinder.h"

#include "BatteryScale.h"
#include "BatteryVoltForm.h"
#include "MainForm.h"
#include "Thresholds.h"
#include "UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <cstddef>

namespace zorvanta::app {

namespace {

// Indexes into thresholds_ and into the scaled table of ApplyBatteryScale; the order of both must
// match this one.
enum ThresholdIndex : std::size_t { kEmpty, kFull, kMinimum };

// The stored values are applied in this order.
constexpr std::size_t kStoredOrder[] = {kMinimum, kFull, kEmpty};

power::ThresholdKey thresholdKey(int key) {
    switch (key) {
    case Qt::Key_PageUp:
        return power::ThresholdKey::PageUp;
    case Qt::Key_PageDown:
        return power::ThresholdKey::PageDown;
    case Qt::Key_Up:
        return power::ThresholdKey::Up;
    case Qt::Key_Down:
        return power::ThresholdKey::Down;
    default:
        return power::ThresholdKey::Other;
    }
}

power::ThresholdControl controlOf(const UpDown& upDown, const QLineEdit& edit) {
    return {upDown.minimum(), upDown.maximum(), upDown.position(), edit.text()};
}

} // namespace

// The third item of each row is the name handed to the stored lookup, so a changed spelling would
// no longer find the user's value.
ThresholdsBinder::ThresholdsBinder(TMainForm& form, StoredThresholdLookup stored, QObject* parent)
    : QObject(parent), form_(form), stored_(std::move(stored)),
      thresholds_{{
          {form.EmptyBatteryVoltageUD, form.EmptyBatteryVoltageE, QStringLiteral("Empty Voltage")},
          {form.FullBatteryVoltageUD, form.FullBatteryVoltageE, QStringLiteral("Full Voltage")},
          {form.MinVoltageUD, form.MinVoltageE, QStringLiteral("Min Voltage")},
      }},
      batteryVoltForm_(std::make_unique<TBatteryVoltForm>()) {}

ThresholdsBinder::~ThresholdsBinder() = default;

void ThresholdsBinder::Attach() {
    for (const Threshold& threshold : thresholds_) {
        // The lambda refers to the array element and not to the loop variable, so it stays valid
        // after the loop, as long as this object lives.
        connect(threshold.upDown, &UpDown::changing, this,
                [this, &threshold](int newPosition) { UDChangingEx(threshold, newPosition); });
        threshold.edit->installEventFilter(this);
        // Written by hand because the starting position has not changed and so has not been
        // announced.
        threshold.edit->setText(power::ThresholdText(threshold.upDown->position(), form_.locale()));
    }
}

void ThresholdsBinder::ApplyBatteryScale(long double nominalBatteryVoltage) {
    // All three controls are copied before any is changed, so the scale is worked out from one
    // consistent set.
    const power::BatteryThresholds current{
        controlOf(*thresholds_[kEmpty].upDown, *thresholds_[kEmpty].edit),
        controlOf(*thresholds_[kFull].upDown, *thresholds_[kFull].edit),
        controlOf(*thresholds_[kMinimum].upDown, *thresholds_[kMinimum].edit),
    };
    const power::BatteryScale scale =
        power::ScaleThresholds(nominalBatteryVoltage, current, form_.locale());
    form_.NominalBatteryVoltageE->setText(scale.nominalText);

    const power::ThresholdControl* scaled[] = {&scale.thresholds.empty, &scale.thresholds.full,
                                               &scale.thresholds.minimum};
    for (std::size_t index : {kEmpty, kFull, kMinimum}) {
        const Threshold& threshold = thresholds_[index];
        // The range is set before the position, since the new position belongs to the new range.
        // Without a matching row both stay as they were and only the text is written.
        if (scale.rowFound) {
            threshold.upDown->setRange(scaled[index]->minimum, scaled[index]->maximum);
            threshold.upDown->setPosition(scaled[index]->position);
        }
        // Written after the position, so the text from the scale replaces whatever the changing
        // handler put there.
        threshold.edit->setText(scaled[index]->text);
    }
    // Stored values come last and so win over the scale: a stored 105 puts the up-down at 10.5 V.
    // A threshold with no stored value keeps its position.
    for (std::size_t index : kStoredOrder) {
        const Threshold& threshold = thresholds_[index];
        if (const std::optional<int> value = stored_(threshold.settingName)) {
            threshold.upDown->setPosition(*value);
        }
    }
}

int ThresholdsBinder::AskNominalBatteryVoltage() {
    return batteryVoltForm_->Ask();
}

// Returning true keeps the key from the edit itself. Other keys and other events go on to the base
// class.
bool ThresholdsBinder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        for (const Threshold& threshold : thresholds_) {
            if (watched == threshold.edit) {
                return EKeyDown(threshold, static_cast<QKeyEvent*>(event)->key());
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void ThresholdsBinder::UDChangingEx(const Threshold& threshold, int newPosition) {
    if (auto text = power::TextOnChanging(newPosition, threshold.upDown->minimum(),
                                          threshold.upDown->maximum(), form_.locale())) {
        threshold.edit->setText(*text);
    }
}

// A threshold key counts as handled even when there is no position to move to. With an increment
// of 1, Page Up at 120 aims for 130, or 13.0 V, if the range allows it.
bool ThresholdsBinder::EKeyDown(const Threshold& threshold, int key) {
    const power::ThresholdKey thresholdKeyPressed = thresholdKey(key);
    if (thresholdKeyPressed == power::ThresholdKey::Other) {
        return false;
    }
    const UpDown& upDown = *threshold.upDown;
    if (const auto target =
            power::PositionAfterKey(thresholdKeyPressed, upDown.position(), upDown.minimum(),
                                    upDown.maximum(), upDown.increment())) {
        threshold.upDown->setPosition(*target);
    }
    return true;
}

} // namespace zorvanta::app
