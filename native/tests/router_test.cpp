// The router's contract: names, argument decoding, main-thread and task answering.

#include <gtest/gtest.h>

#include "menu.h"
#include "support.h"

namespace hx {
namespace {

TEST(Router, UnknownAndCaseDifferentNamesAreDeclined) {
  shell::HeadlessApp app;
  for (std::string name : {"Set_unsaved_changes", "set_unsaved_changes ", "nope", ""}) {
    bool answered = false;
    EXPECT_FALSE(route(app, name, "{}", [&](Answer) { answered = true; })) << name;
    EXPECT_FALSE(answered);
    EXPECT_EQ(test::call(app, name).text, "Command " + name + " not found");
  }
}

TEST(Router, DecodingFailuresNameKeyCommandAndReason) {
  shell::HeadlessApp app;
  UNSAVED = false;
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {"{}", "invalid args `dirty` for command `set_unsaved_changes`: command set_unsaved_changes missing "
             "required key dirty"},
      {"[true]", "invalid args `dirty` for command `set_unsaved_changes`: command set_unsaved_changes missing "
                 "required key dirty"},
      {R"({"dirty":"yes"})",
       "invalid args `dirty` for command `set_unsaved_changes`: invalid type: string \"yes\", expected a boolean"},
      {R"({"dirty":null})",
       "invalid args `dirty` for command `set_unsaved_changes`: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    Answer a = test::call(app, "set_unsaved_changes", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.text, c.error);
    EXPECT_FALSE(UNSAVED.load());
  }
}

TEST(Router, MainThreadCommandAnswersBeforeReturningAndIgnoresExtraKeys) {
  shell::HeadlessApp app;
  std::optional<Answer> got;
  ASSERT_TRUE(route(app, "set_unsaved_changes", R"({"dirty":true,"extra":[1,2]})",
                    [&](Answer a) { got = a; }));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(got->text, "null");
  EXPECT_TRUE(UNSAVED.load());
  EXPECT_TRUE(test::call(app, "set_unsaved_changes", R"({"dirty":false})").ok);
  EXPECT_FALSE(UNSAVED.load());
}

}  // namespace
}  // namespace hx
