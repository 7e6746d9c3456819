// The images built into the program: every name the ribbon and the frame ask for loads, at
// its size, from the resources registered at start-up.
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/xrc/xmlres.h>

#include "gui_harness.h"
#include "resources/wx_resources.h"

using nGuiTest::readFile;

TEST_F(tAppTest, EveryImageNameLoadsAtItsSize) {
  struct Case { const char* name; int size; };
  const Case kCases[] = {
      {"IMG_OFFLINE_OPEN", 48},       {"IMG_OFFLINE_START", 48},
      {"IMG_OFFLINE_STOP", 48},       {"IMG_OFFLINE_PAUSE", 48},
      {"IMG_ONLINE_CONNECT", 48},     {"IMG_ONLINE_DISCONNECT", 48},
      {"IMG_ONLINE_FIRMWARE", 48},    {"IMG_ONLINE_ALVL", 48},
      {"IMG_ADSB_RESET_VIEW", 48},    {"IMG_ADSB_TOGGLE_TABLE", 48},
      {"IMG_ADSB_POSITION", 48},      {"IMG_SETTINGS", 48},
      {"IMG_ONLINE_START_LOG_TO_FILE", 48}, {"IMG_ONLINE_STOP_LOG_TO_FILE", 48},
      {"app_icon", 128},
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "as registered at start-up" : "after registering again");
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      const wxBitmap bitmap = wxXmlResource::Get()->LoadBitmap(c.name);
      ASSERT_TRUE(bitmap.IsOk());
      EXPECT_EQ(bitmap.GetSize(), wxSize(c.size, c.size));
      EXPECT_TRUE(bitmap.ConvertToImage().HasAlpha());
    }
    InitXmlResource();
  }
  // nothing the program asked for at start-up was missing
  EXPECT_EQ(readFile(logPath()).find("XRC error"), std::string::npos) << readFile(logPath());
}
