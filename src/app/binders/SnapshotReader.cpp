/*
 * Copies the window's current contents into a new snapshot: the texts of the reading fields, the
 * eight status boxes, the line switches and the identity fields. It reads the controls only and
 * changes nothing, so the result is as fresh as the last evaluation shown in the window.
 */
#include "SnapshotReader.h"

#include "MainForm.h"
#include "UpDown.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace zorvanta::app {

// The runtime limit is converted from the up-down's minutes to seconds: a position of 5 gives 300,
// and 0 stands for a switched-off limit.
monitoring::ReadingsSnapshot ReadSnapshotFromForm(const TMainForm& form) {
    monitoring::ReadingsSnapshot snapshot;
    // Told only while the sequence acts on it.
    snapshot.RuntimeLowSeconds =
        form.MinRuntimeCB->isChecked() ? form.MinRuntimeUD->position() * 60 : 0;
    monitoring::UpsReadings& readings = snapshot.Readings;
    // The texts are taken as displayed, without parsing, and whether or not the matching line
    // switch is on. An empty field gives an empty text.
    readings.VID = form.VIDE->text();
    readings.PID = form.PIDE->text();
    readings.Product = form.ProductNameE->text();
    readings.InputVoltage = form.IPVoltageE->text();
    readings.InputFaultVoltage = form.IPFaultVoltageE->text();
    readings.OutputVoltage = form.OPVoltageE->text();
    readings.OutputCurrent = form.OPCurrentE->text();
    readings.InputFrequency = form.IPFrequencyE->text();
    readings.BatteryVoltage = form.BatteryVoltageE->text();
    readings.Temperature = form.TemperatureE->text();
    readings.StatusBits = form.UPSStatusE->text();
    readings.BatteryCharge = form.BatteryChargeL->text();
    // The position in this list is the flag's index, so UPSStatusCB1 fills flag 0 and UPSStatusCB8
    // flag 7. StatusFlags must not hold more entries than there are boxes here.
    const QCheckBox* const statusBoxes[] = {form.UPSStatusCB1, form.UPSStatusCB2, form.UPSStatusCB3,
                                            form.UPSStatusCB4, form.UPSStatusCB5, form.UPSStatusCB6,
                                            form.UPSStatusCB7, form.UPSStatusCB8};
    for (std::size_t index = 0; index < readings.StatusFlags.size(); ++index) {
        readings.StatusFlags[index] = statusBoxes[index]->isChecked();
    }

    monitoring::PageLineSwitches& lines = snapshot.Lines;
    lines.InputVoltage = form.IPVoltageCB->isChecked();
    lines.InputFaultVoltage = form.IPFaultVoltageCB->isChecked();
    lines.OutputVoltage = form.OPVoltageCB->isChecked();
    lines.OutputCurrent = form.OPCurrentCB->isChecked();
    lines.InputFrequency = form.IPFrequencyCB->isChecked();
    lines.BatteryVoltage = form.BatteryVoltageCB->isChecked();
    lines.Temperature = form.TemperatureCB->isChecked();
    lines.UpsStatus = form.UPSStatusCB->isChecked();
    lines.PowerFail = form.PowerFailCB->isChecked();
    lines.BatteryLow = form.BatteryLowCB->isChecked();
    lines.Avr = form.AVRCB->isChecked();
    lines.UpsFail = form.UPSFailCB->isChecked();

    snapshot.Manufacturer = form.MfrE->text();
    snapshot.Model = form.ModelE->text();
    snapshot.Version = form.VerE->text();
    return snapshot;
}

} // namespace zorvanta::app
