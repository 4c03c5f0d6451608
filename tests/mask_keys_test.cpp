// Typing rules of the mask editor's box: letters are typed over, pairs stay
// whole, nothing is ever deleted.
#include <gtest/gtest.h>

#include <string>

#include "monitor/display_mask.h"

namespace {

struct Step {
  int caret;  // caret before the key
  char key;
  bool applied;
  const char* text;  // text after the key
  int caretAfter;
};

void RunSteps(const char* start, std::initializer_list<Step> steps) {
  MaskEditState st{start, 0, 0};
  for (const Step& s : steps) {
    st.caret = s.caret;
    const std::string before = st.text;
    EXPECT_EQ(MaskKeyPress(st, s.key), s.applied)
        << before << " key " << s.key << " at " << s.caret;
    EXPECT_EQ(st.text, s.text) << before << " key " << s.key << " at " << s.caret;
    EXPECT_EQ(st.caret, s.caretAfter) << before << " key " << s.key << " at " << s.caret;
  }
}

TEST(MaskKeyPress, EditorSequenceFromTheDefaultMask) {
  RunSteps("DDDDDDDD", {
                           {2, 'U', true, "DDULDDDD", 3},   // a new pair starts as L-H
                           {3, 'D', false, "DDULDDDD", 3},  // second place of a pair
                           {3, 'H', true, "DDUHDDDD", 4},
                           {2, 'D', true, "DDDXDDDD", 3},  // the orphaned H turns to X
                       });
}

TEST(MaskKeyPress, RefusedKeysChangeNothing) {
  struct Case {
    const char* text;
    int caret;
    char key;
  } cases[] = {
      {"DDDDDDDD", 7, 'S'},                         // a pair cannot start on the last place
      {"DDDDDDDD", 7, 'U'},  {"DDDDDDDD", 9, 'U'},  // a caret past the end types over place 8
      {"DDDDDDDD", 0, 'H'},                         // nor end on the first
      {"DDDDDDDD", 0, 'L'},  {"DDDDDDDD", 3, 'H'},  // H after a D
      {"DDDDDDDD", 3, 'l'},  {"SLDDDDDD", 1, 'B'},  // only H or L after S
      {"SLDDDDDD", 1, 'U'},  {"DDDDDDDD", 0, 'A'},  // not a mask letter
      {"DDDDDDDD", 0, '1'},  {"DDDDDDDD", 0, ' '},   {"DDDDDDDD", 0, '_'},
      {"DDDDDDDD", 0, '\0'}, {"DDDDDDDD", 0, '\x8'},
  };
  for (const Case& c : cases) {
    MaskEditState st{c.text, c.caret, 1};
    EXPECT_FALSE(MaskKeyPress(st, c.key)) << c.text << " key " << int(c.key) << " at " << c.caret;
    EXPECT_EQ(st.text, c.text);
    EXPECT_EQ(st.caret, c.caret);
    EXPECT_EQ(st.selLength, 1);
  }
}

TEST(MaskKeyPress, TypingOverAndAroundPairs) {
  RunSteps("DDDDDDDD",
           {
               {0, 'b', true, "BDDDDDDD", 1},  // lower case acts as upper case
               {1, 'c', true, "BCDDDDDD", 2},
               {6, 'S', true, "BCDDDDSL", 7},  // pair on the last two places
               {7, 'H', true, "BCDDDDSH", 7},  // caret stays on place 8
               {6, 'U', true, "BCDDDDUH", 7},  // first letter swapped, H kept
               {9, 'L', true, "BCDDDDUL", 7},  // caret past the end is place 8
               {0, 'X', true, "XCDDDDUL", 1},
               {5, 'U', true, "XCDDDULX", 6},  // a pair started over a first letter orphans its L
           });
  // A box holding fewer than 8 letters shows blanks in the empty places.
  RunSteps("UL", {{0, 'D', true, "DX______", 1}, {4, 'S', true, "DX__SL__", 5}});
}

TEST(MaskKeys, BackspaceAndDeleteAreDiscardedAndAClickLeavesACaret) {
  EXPECT_TRUE(MaskKeyDownDiscards(VkBack));
  EXPECT_TRUE(MaskKeyDownDiscards(VkDelete));
  for (int vk : {37, 39, 65, 13, 27}) EXPECT_FALSE(MaskKeyDownDiscards(vk)) << vk;

  MaskEditState st{"DDDDDDDD", 2, 3};
  MaskMouseUp(st);
  EXPECT_EQ(st.selLength, 0);
  EXPECT_EQ(st.caret, 2);
  EXPECT_EQ(st.text, "DDDDDDDD");
}

}  // namespace
