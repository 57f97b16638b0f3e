// The window shell: open flag and registration for the panel.
#include "proggen/prg_window.h"

#include "app/forms.h"
#include "app/state.h"

#include <gtest/gtest.h>

TEST(PrgWindow, OpenFlagFollowsShowAndClose)
{
    PrgOpen = false;
    {
        TFprg w;
        EXPECT_EQ(FindForm(FormKind::Fprg), &w);
        EXPECT_FALSE(w.isVisible()) << "hidden until opened";
        w.show();
        EXPECT_TRUE(PrgOpen.load());
        w.close();
        EXPECT_FALSE(PrgOpen.load());
        EXPECT_FALSE(w.isVisible());
    }
    EXPECT_EQ(FindForm(FormKind::Fprg), nullptr);
}
