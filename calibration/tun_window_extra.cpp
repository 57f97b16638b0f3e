// The extra-settings tab: buffer lengths, calibration time and bit depths.
#include "calibration/tun_window.h"

void TFtun::LoadExtraSettings() {}

void TFtun::ConfirmExtraSettings() {}

void TFtun::ShowBitDepths() {}
