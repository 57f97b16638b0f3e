// The control tab: the editor of the manual control assignment and the page changes of PCtun.
#include "calibration/tun_window.h"

void TFtun::PCtunChange() {}

void TFtun::ConfirmHandConfigChanges(int /*Mode*/) {}
