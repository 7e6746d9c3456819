// Room for text images: rows by height, spans handed out and taken back, and a limit.
#include <gtest/gtest.h>

#include "gfx/text_atlas.h"

namespace {

TEST(TextAtlas, RowsOfSimilarHeights) {
  tTextAtlas atlas(100, 64);
  const auto a = atlas.allocate(40, 18);
  const auto b = atlas.allocate(40, 20);  // the same row: heights round up to 20
  const auto c = atlas.allocate(40, 18);  // no room left in it: a new row
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->y, 0);
  EXPECT_EQ(b->y, 0);
  EXPECT_EQ(b->x, 40);
  EXPECT_EQ(c->y, 20);
  EXPECT_EQ(atlas.usedHeight(), 40);
  const auto d = atlas.allocate(30, 10);  // another height: its own row
  ASSERT_TRUE(d);
  EXPECT_EQ(d->y, 40);
  EXPECT_EQ(d->height, 10);
}

TEST(TextAtlas, SpansComeBackAndJoin) {
  tTextAtlas atlas(100, 20);
  const auto a = atlas.allocate(30, 20);
  const auto b = atlas.allocate(30, 20);
  const auto c = atlas.allocate(30, 20);
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(atlas.allocate(20, 20));  // 10 px left, and no room for another row
  atlas.release(*a);
  atlas.release(*b);
  // The two freed spans joined: 60 px in one piece at the row's start.
  const auto wide = atlas.allocate(60, 20);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->x, 0);
  EXPECT_FALSE(atlas.empty());
  atlas.release(*c);
  atlas.release(*wide);
  EXPECT_TRUE(atlas.empty());
  const auto whole = atlas.allocate(100, 20);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->x, 0);
  EXPECT_FALSE(atlas.empty());
}

TEST(TextAtlas, WhatNeverFits) {
  tTextAtlas atlas(100, 50);
  EXPECT_FALSE(atlas.allocate(101, 10));
  EXPECT_FALSE(atlas.allocate(10, 51));
  EXPECT_FALSE(atlas.allocate(0, 10));
  EXPECT_TRUE(atlas.allocate(100, 48));
  EXPECT_FALSE(atlas.allocate(1, 4));  // the limit is reached
  atlas.clear();
  EXPECT_EQ(atlas.usedHeight(), 0);
  EXPECT_TRUE(atlas.allocate(1, 4));
}

}  // namespace
