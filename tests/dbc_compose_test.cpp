// Frames composed from signal values by name (`zorvan send --dbc`): the
// identifier, frame type and length from the DBC, values and labels encoded,
// multiplexers set so that the signals given are present, and every refusal
// naming what it refuses.
#include "dbc/dbc_compose.h"

#include <gtest/gtest.h>

#include <string>

#include "dbc/dbc_codec.h"
#include "dbc/dbc_reader.h"

namespace {

const char kNet[] =
    "BO_ 192 Engine: 8 X\n"
    " SG_ Speed : 0|16@1+ (0.25,0) [0|16383.75] \"rpm\" X\n"
    " SG_ Mode : 16|4@1+ (1,0) [0|15] \"\" X\n"
    " SG_ Temp : 31|8@0- (1,-40) [-40|215] \"degC\" X\n"
    "BO_ 2566844672 Ext: 3 X\n"
    " SG_ Level : 0|8@1+ (1,0) [0|255] \"\" X\n"
    "BO_ 513 Mux: 8 X\n"
    " SG_ Top M : 0|4@1+ (1,0) [0|0] \"\" X\n"
    " SG_ Sub m1M : 8|4@1+ (1,0) [0|0] \"\" X\n"
    " SG_ Deep m2 : 16|8@1+ (1,0) [0|0] \"\" X\n"
    " SG_ Other m0 : 8|8@1+ (1,0) [0|0] \"\" X\n"
    " SG_ Far m5 : 24|8@1+ (1,0) [0|0] \"\" X\n"
    " SG_ Tiny m20 : 32|8@1+ (1,0) [0|0] \"\" X\n"
    "BO_ 100 Wide: 12 X\n"
    " SG_ W : 80|8@1+ (1,0) [0|0] \"\" X\n"
    "VAL_ 192 Mode 0 \"Off\" 2 \"Run\" 3 \"Run, fast\" 15 \"Error\";\n"
    "VAL_ 192 Temp -40 \"Cold\";\n"
    "SG_MUL_VAL_ 513 Sub Top 3-3, 1-1;\n"
    "SG_MUL_VAL_ 513 Deep Sub 7-7, 2-3;\n"
    "SG_MUL_VAL_ 513 Other Top 0-0;\n"
    "SG_MUL_VAL_ 513 Far Top 5-5;\n"
    "SG_MUL_VAL_ 513 Tiny Top 20-20;\n";

std::string Hex(const TComposedFrame& f) {
  std::string s;
  char b[3];
  for (int i = 0; i < f.length; ++i) {
    std::snprintf(b, sizeof b, "%02X", f.data[static_cast<size_t>(i)]);
    s += b;
  }
  return s;
}

class Compose : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto loaded = ParseDbc(kNet, "net.dbc", &why);
    ASSERT_TRUE(loaded) << why;
    ASSERT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
    db = std::move(*loaded);
  }
  TDbcDatabase db;
};

TEST_F(Compose, ValuesLabelsAndTheMessagesOwnIdentifierAndLength) {
  const struct {
    const char* text;
    uint32_t id;
    bool extended;
    const char* data;
  } cases[] = {
      // 1500 rpm = raw 6000 = 0x1770; Mode and Temp raw 0.
      {"Engine:Speed=1500", 192, false, "7017000000000000"},
      {"Engine", 192, false, "0000000000000000"},
      {"Engine:Mode=Run,Speed=0.3", 192, false, "0100020000000000"},  // 0.3 rounds to raw 1
      {"Engine: Mode = Run ", 192, false, "0000020000000000"},        // blanks around names
      {"Engine:Mode=Run, fast", 192, false, "0000030000000000"},      // a comma in a label
      {"Engine:Mode=2", 192, false, "0000020000000000"},              // a number, not a label
      {"Engine:Temp=Cold", 192, false, "000000D800000000"},           // the label of raw -40
      {"Engine:Temp=-41", 192, false, "000000FF00000000"},            // raw -1
      {"Engine:Speed=+1e3", 192, false, "A00F000000000000"},
      {"Ext:Level=7", 0x18FEF100, true, "070000"},
      // Multiplexing: switches set to the lowest value that selects.
      {"Mux:Other=9", 513, false, "0009000000000000"},
      {"Mux:Sub=4", 513, false, "0104000000000000"},
      {"Mux:Deep=5", 513, false, "0102050000000000"},
      {"Mux:Top=3,Deep=5", 513, false, "0302050000000000"},
      {"Mux:Sub=7,Deep=5", 513, false, "0107050000000000"},
      {"Mux:Far=1", 513, false, "0500000100000000"},
      {"Wide:W=1", 100, false, "000000000000000000000100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const auto f = ComposeFrame(db, c.text, &why);
    ASSERT_TRUE(f) << why;
    EXPECT_EQ(f->id, c.id);
    EXPECT_EQ(f->extended, c.extended);
    EXPECT_EQ(Hex(*f), c.data);
  }
}

TEST_F(Compose, RefusesNamingWhatIsWrong) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"Motor:Speed=1", "the DBC has no message Motor"},
      {"Engine:Rpm=1", "message Engine has no signal Rpm"},
      {"Engine:Speed=1,Speed=2", "signal Speed is given twice"},
      {"Engine:Speed=20000", "signal Speed: 20000 is outside its range 0 to 16383.75"},
      {"Engine:Speed=-1", "signal Speed: -1 is outside its range"},
      {"Engine:Mode=Idle", "signal Mode has no label \"Idle\""},
      {"Engine:Speed=fast", "signal Speed: \"fast\" is not a number"},
      {"Engine:Speed", "message Engine: \"Speed\" is not SIGNAL=VALUE"},
      {"Engine:Mode=", "signal Mode: no value given"},
      {"Mux:Top=1,Sub=4,Deep=5",
       "signal Deep is sent only when the multiplexer Sub is 7, 2-3 (raw)"},
      {"Mux:Top=0,Deep=5", "signal Deep needs Sub, which is sent only when the multiplexer Top is"},
      {"Mux:Other=1,Sub=1", "signals Sub and Other need different values of the multiplexer Top"},
      {"Mux:Tiny=1", "signal Tiny needs the multiplexer Top at 20, which its 4 bits cannot hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const auto f = ComposeFrame(db, c.text, &why);
    EXPECT_FALSE(f);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// 64-bit signals take every value exactly, not through a double (2^53 + 1
// stays odd, 2^64 - 1 is in range); float signals' ranges are the float's
// and the double's own; names may start with a digit.
TEST(ComposeWide, WholeNumbersExactlyAndFloatRangesAsFloats) {
  const char net[] =
      "BO_ 300 Big: 8 X\n"
      " SG_ U64 : 0|64@1+ (1,0) [0|0] \"\" X\n"
      "BO_ 301 BigS: 8 X\n"
      " SG_ S64 : 0|64@1- (1,0) [0|0] \"\" X\n"
      "BO_ 302 BigOff: 8 X\n"
      " SG_ U64Off : 0|64@1+ (2,-1000) [0|0] \"\" X\n"
      "BO_ 303 Mot: 8 X\n"
      " SG_ U64M : 7|64@0+ (1,0) [0|0] \"\" X\n"
      "BO_ 304 Flt: 8 X\n"
      " SG_ F32 : 0|32@1- (1,0) [0|0] \"\" X\n"
      " SG_ F32s : 32|32@1- (0.5,10) [0|0] \"\" X\n"
      "BO_ 305 Dbl: 8 X\n"
      " SG_ F64s : 0|64@1- (0.5,0) [0|0] \"\" X\n"
      "BO_ 306 Small: 1 X\n"
      " SG_ U8 : 0|8@1+ (1,0) [0|0] \"\" X\n"
      "BO_ 1275 2017_5: 8 X\n"
      " SG_ 0_COUNTER : 35|4@0+ (1,0) [0|15] \"\" X\n"
      "SIG_VALTYPE_ 304 F32 : 1;\n"
      "SIG_VALTYPE_ 304 F32s : 1;\n"
      "SIG_VALTYPE_ 305 F64s : 2;\n";
  std::string why;
  const auto db = ParseDbc(net, "big.dbc", &why);
  ASSERT_TRUE(db) << why;
  ASSERT_TRUE(db->warnings.empty()) << db->warnings.front();
  const struct {
    const char* text;
    const char* dataOrWhy;  // the data in hex, or what the refusal says
  } cases[] = {
      {"Big:U64=18446744073709551615", "FFFFFFFFFFFFFFFF"},
      {"Big:U64=9007199254740993", "0100000000002000"},  // 2^53 + 1
      {"Big:U64=+18446744073709551614.000", "FEFFFFFFFFFFFFFF"},
      {"Big:U64=18446744073709551616",
       "signal U64: 18446744073709551616 is outside its range 0 to 18446744073709551615"},
      {"Big:U64=-1", "signal U64: -1 is outside its range 0 to 18446744073709551615"},
      {"Big:U64=1e20", "signal U64: 1e+20 is outside its range 0 to 18446744073709551615"},
      {"BigS:S64=9223372036854775807", "FFFFFFFFFFFFFF7F"},
      {"BigS:S64=-9223372036854775808", "0000000000000080"},
      {"BigS:S64=-1", "FFFFFFFFFFFFFFFF"},
      {"BigS:S64=9223372036854775808",
       "signal S64: 9223372036854775808 is outside its range -9223372036854775808 to "
       "9223372036854775807"},
      // raw = (value + 1000) / 2, rounded half away from zero.
      {"BigOff:U64Off=36893488147419102230", "FFFFFFFFFFFFFFFF"},
      {"BigOff:U64Off=-999", "0100000000000000"},
      {"BigOff:U64Off=-1001",
       "signal U64Off: -1001 is outside its range -1000 to "
       "36893488147419102230"},
      {"BigOff:U64Off=36893488147419102232", "is outside its range -1000 to 36893488147419102230"},
      {"Mot:U64M=18446744073709551614", "FFFFFFFFFFFFFFFE"},
      {"Small:U8=255", "FF"},
      {"Small:U8=256", "signal U8: 256 is outside its range 0 to 255"},
      {"Flt:F32=3.4028234663852886e38", "FFFF7F7F00000000"},
      {"Flt:F32=1e39", "signal F32: 1e+39 is outside its range -3.4028235e+38 to 3.4028235e+38"},
      {"Flt:F32s=-1e39",
       "signal F32s: -1e+39 is outside its range -1.7014117331926443e+38 to "
       "1.7014117331926443e+38"},
      {"Dbl:F64s=1e308",
       "signal F64s: 1e+308 is outside its range -8.988465674311579e+307 to "
       "8.988465674311579e+307"},
      {"2017_5:0_COUNTER=3", "0000000003000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto f = ComposeFrame(*db, c.text, &why);
    if (f) {
      EXPECT_EQ(Hex(*f), c.dataOrWhy);
    } else {
      EXPECT_NE(why.find(c.dataOrWhy), std::string::npos) << why;
      EXPECT_NE(std::string(c.dataOrWhy).find("outside"), std::string::npos) << why;
    }
  }
}

TEST(ComposeText, TellsSignalFramesFromCanUtilsFrames) {
  EXPECT_TRUE(IsSignalFrameText("Engine:Speed=1"));
  EXPECT_TRUE(IsSignalFrameText("Heartbeat_05"));
  EXPECT_TRUE(IsSignalFrameText("ABC"));  // a name, though hex digits
  EXPECT_TRUE(IsSignalFrameText("2017_5:0_COUNTER=1"));
  EXPECT_FALSE(IsSignalFrameText("123"));
  EXPECT_FALSE(IsSignalFrameText("123#0102"));
  EXPECT_FALSE(IsSignalFrameText("ABC#01"));
  EXPECT_FALSE(IsSignalFrameText("12345678#R"));
  EXPECT_FALSE(IsSignalFrameText(""));
}

}  // namespace

// CAN FD messages: longer than 8 bytes, or marked FD by VFrameFormat, go out
// as FD frames with the bit-rate switch, padded to the FD length that holds
// them; a signal in their last byte decodes from the frame; a classic frame
// shorter than such a message decodes the signals it covers, as before.
TEST(ComposeFd, FdMessagesBecomeFdFramesAndDecodeBack) {
  const char net[] =
      "BO_ 192 Classic: 8 X\n"
      " SG_ A : 0|8@1+ (1,0) [0|0] \"\" X\n"
      "BO_ 300 Marked: 8 X\n"
      " SG_ B : 0|8@1+ (1,0) [0|0] \"\" X\n"
      "BO_ 301 Odd: 10 X\n"
      " SG_ C : 72|8@1+ (1,0) [0|0] \"\" X\n"
      "BO_ 2147483950 Long: 64 X\n"
      " SG_ First : 0|8@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Last : 504|8@1+ (1,0) [0|0] \"\" X\n"
      "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\","
      "\"J1939PG\",\"reserved\",\"reserved\",\"reserved\",\"reserved\",\"reserved\","
      "\"reserved\",\"reserved\",\"reserved\",\"reserved\",\"reserved\",\"StandardCAN_FD\","
      "\"ExtendedCAN_FD\";\n"
      "BA_ \"VFrameFormat\" BO_ 300 14;\n"
      "BA_ \"VFrameFormat\" BO_ 2147483950 15;\n";
  std::string why;
  auto db = ParseDbc(net, "fd.dbc", &why);
  ASSERT_TRUE(db) << why;
  const struct {
    const char* text;
    bool fd;
    int len;
    int setByte;  // the byte the one signal given lands in, -1: none
  } cases[] = {
      {"Classic:A=7", false, 8, 0},
      {"Marked:B=7", true, 8, 0},
      {"Odd:C=7", true, 12, 9},  // 10 bytes go out as 12
      {"Long:Last=7", true, 64, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto composed = ComposeFrame(*db, c.text, &why);
    ASSERT_TRUE(composed) << why;
    const CanFrame f = FrameOfComposed(*composed);
    EXPECT_EQ(f.fd, c.fd);
    EXPECT_EQ(f.brs, c.fd);
    EXPECT_EQ(f.len, c.len);
    for (int i = 0; i < f.len; ++i) EXPECT_EQ(f.data[i], i == c.setByte ? 7 : 0) << i;
  }

  const auto composed = ComposeFrame(*db, "Long:First=1,Last=200", &why);
  ASSERT_TRUE(composed) << why;
  const CanFrame f = FrameOfComposed(*composed);
  EXPECT_TRUE(f.extended);
  TDecodedFrame decoded;
  ASSERT_TRUE(DecodeFrame(*db, f.id, f.extended, std::span<const uint8_t>(f.data, f.len), decoded));
  ASSERT_EQ(decoded.signals.size(), 2u);
  EXPECT_EQ(decoded.signals[1].signal->name, "Last");
  EXPECT_EQ(decoded.signals[1].rawInt, 200);
  // The same message in a classic frame of 8 bytes: First only.
  ASSERT_TRUE(DecodeFrame(*db, f.id, f.extended, std::span<const uint8_t>(f.data, 8), decoded));
  ASSERT_EQ(decoded.signals.size(), 1u);
  EXPECT_EQ(decoded.signals[0].signal->name, "First");
}
