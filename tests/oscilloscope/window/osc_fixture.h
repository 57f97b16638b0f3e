#pragma once
// A fresh simulated card and an oscilloscope window for each test.
#include "oscilloscope/osc_window.h"
#include "platform/audio/sim_card.h"
#include "platform/ui/dialogs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>


class OscFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the window as the panel does (its show handler loads the settings).
    void open();
    // Closes it as the panel does (stops a run, waits, saves).
    void close();
    // Lets the debounced grid rebuild happen.
    void settle();
    // The simulated card's recording source to the line input at full record volume.
    void recordFromLine();
    // A square wave of this peak (volts at the jack) and period (samples) as the card's input.
    void squareInput(double peakVolts, int periodSamples);

    kv::ScopedScriptedDialogs dialogs; // records every message; answers by default
    kv::SimCard* card = nullptr;
    TFosc* w = nullptr;
};
