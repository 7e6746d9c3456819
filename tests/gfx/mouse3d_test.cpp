// The 3D-mouse backends: none installed, the spacenav daemon (absent on a test machine, or
// present), and the one tests feed with events.
#include <gtest/gtest.h>

#include "mouse3d/mouse3d.h"

namespace {

using nMouse3d::tMotion;
using nMouse3d::tOpenResult;

TEST(Mouse3d, WithoutADriver) {
  auto none = nMouse3d::makeNullBackend();
  EXPECT_EQ(none->open("Travonel").result, tOpenResult::kDriverNotFound);
  tMotion motion;
  EXPECT_FALSE(none->poll(motion));
  none->close();
}

TEST(Mouse3d, SpacenavOpensOrSaysWhyNot) {
  auto spnav = nMouse3d::makeSpnavBackend();
  const tOpenResult result = spnav->open("Travonel").result;
  // Without a daemon: no driver; with one, opened or without a device. Never a hang.
  EXPECT_NE(result, tOpenResult::kInitFailed);
  tMotion motion;
  if (result != tOpenResult::kOpened) {
    EXPECT_FALSE(spnav->poll(motion));
  }
  spnav->close();
  spnav->close();  // twice is harmless
}

TEST(Mouse3d, InjectedEvents) {
  nMouse3d::tInjectBackend backend;
  tMotion motion;
  backend.inject({{1, 2, 3, 4, 5, 6}, 16});
  EXPECT_FALSE(backend.poll(motion));  // nothing before it is opened
  EXPECT_EQ(backend.open("Travonel").result, tOpenResult::kOpened);
  EXPECT_EQ(backend.appName(), "Travonel");
  ASSERT_TRUE(backend.poll(motion));
  EXPECT_EQ(motion.axes[4], 5);
  EXPECT_EQ(motion.periodMs, 16u);
  EXPECT_FALSE(backend.poll(motion));
  backend.close();
  EXPECT_EQ(backend.closes(), 1);
  nMouse3d::tInjectBackend failing({tOpenResult::kInitFailed, 7, "no way"});
  EXPECT_EQ(failing.open("Travonel").code, 7);
  EXPECT_FALSE(failing.isOpen());
}

}  // namespace
