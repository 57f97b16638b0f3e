// The calibration procedure on a virtual clock with a model loopback of the simulated card.
#include "calibration/tun_procedure.h"
#include "tests/calibration/procedure/tun_model.h"

#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tunmodel;

namespace {

const QString Section = QStringLiteral("FtunSim Loopback ;virtual;");

class TunProcedureTest : public ::testing::Test {
protected:
    ModelHost m;
    TunProcedure& p = *m.proc;
};

TEST_F(TunProcedureTest, FirstRunOnTheLineInputWithoutLoad)
{
    ASSERT_TRUE(m.StartAndSettle());
    ASSERT_TRUE(m.CalibrateToEnd());
    EXPECT_EQ(m.proc->SBstartTag, 1);
    for (int l = 0; l < 5; ++l)
        printf("list %d tag %d rows %d label %s\n", l, m.lists[l].tag, int(m.lists[l].rows.size()), qPrintable(m.lists[l].label));
    for (const QString& r : m.lists[2].rows) printf("  %s\n", qPrintable(r));
    for (const QString& r : m.lists[3].rows) printf("  %s\n", qPrintable(r));
    printf("status %s t=%lld\n", qPrintable(m.status), (long long)m.clock.Now());
}

} // namespace
