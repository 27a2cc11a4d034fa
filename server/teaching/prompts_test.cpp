/*
 * Pins down the exact text that reaches the model. The fill cases run first on small templates and
 * then on the real ones, so a brace mistyped in a prompt fails here and not in a lesson. The rest
 * check the pieces put around a filled template: the language directive, the chapter lists and the
 * choice of tutor template by mode and phase. Expected strings are spelled out in full, so
 * rewording such a prompt means changing both places.
 */
#include "server/teaching/prompts.h"

#include <gtest/gtest.h>

#include "server/teaching/tutor_chat.h"

namespace tessaro::teaching {
namespace {

TEST(Fill, ReplacesPlaceholdersOnceAndUndoublesBraces) {
  // Values are not scanned again: braces and placeholder names inside them survive.
  EXPECT_EQ(fill("[{a}] {{x}} [{b}]", {{"a", "{b} {{"}, {"b", "}}"}}), "[{b} {{] {x} [}}]");
  // The same name may occur more than once; each occurrence gets the value.
  EXPECT_EQ(fill("{a}{a}", {{"a", "1"}}), "11");
  EXPECT_THROW(fill("{missing}", {}), std::logic_error);
  EXPECT_THROW(fill("lone { brace", {}), std::logic_error);
  EXPECT_THROW(fill("lone } brace", {}), std::logic_error);
}

TEST(Fill, JsonExamplesOfTheGradingTemplateReadWithSingleBraces) {
  const std::string out = fill(SYS_PRACTICE_GRADE, {{"question", "Q"}, {"answer", "A"}, {"context", "C"},
                                                    {"chapters_block", ""}});
  // The closing "{}}" has to be written as "{{}}}}" in the template, since fill halves each
  // doubled brace.
  EXPECT_NE(out.find("请只输出 JSON：{\"score\":0到100的整数,\"feedback\":\"中文反馈\",\"chapter_scores\":{}}。"),
            std::string::npos);
  EXPECT_TRUE(out.ends_with("chapter_scores 留空对象 {} 即可。"));
  // Without a chapters block one empty line separates the excerpts from the JSON line.
  EXPECT_NE(out.find("【教材原文片段】\nC\n\n请只输出 JSON："), std::string::npos);

  const std::string gen = fill(SYS_PRACTICE_GEN, {{"chapters", "- a"}, {"context", "C"}});
  EXPECT_NE(gen.find("只输出 JSON：{\"question\":\"题目内容\",\"chapters\":[\"章节名1\",\"章节名2\"]}，不要多余文字。"),
            std::string::npos);
}

TEST(Fill, EveryTemplateFillsWithItsOwnPlaceholders) {
  for (auto t : {SYS_TUTOR_EXPLAIN, SYS_TUTOR_CLASSWORK, SYS_TUTOR_QA, SYS_TUTOR_SOCRATIC}) {
    const std::string out = fill(t, {{"chapter", "CH"}, {"context", "CTX"}});
    EXPECT_NE(out.find("【当前章节】CH\n【教材原文片段】\nCTX\n\n"), std::string::npos) << t;
    // Text appended later brings its own two line breaks, so a template ending in one would leave
    // an extra empty line.
    EXPECT_FALSE(out.starts_with("\n") || out.ends_with("\n")) << t;
  }
}

TEST(LangDirective, EnglishOnlyForTagsBeginningWithEn) {
  const struct {
    Json tag;
    bool english;
  } cases[] = {
      {"en", true},   {"EN", true},  {"en-US", true}, {"english", true}, {"En_gb", true},
      {"zh", false},  {"", false},   {nullptr, false}, {" en", false},   {"e", false},
      {"zh-en", false}, {1, false},
  };
  // Only the beginning of the tag counts and it is not trimmed, hence "zh-en" and " en" give no
  // directive. Null and 1 become the tag "".
  for (const auto& c : cases)
    EXPECT_EQ(lang_directive(lang_tag(Json{{"lang", c.tag}})), c.english ? std::string(LANG_DIRECTIVE_EN) : "")
        << c.tag.dump();
  EXPECT_EQ(lang_tag(Json::object()), "zh");
  EXPECT_TRUE(LANG_DIRECTIVE_EN.starts_with("\n\nIMPORTANT: "));
  EXPECT_TRUE(LANG_DIRECTIVE_EN.ends_with("must be in English."));
}

TEST(ChapterTexts, ListCatalogueAndBlock) {
  EXPECT_EQ(chapter_list_text({"1 Intro"}), "- 1 Intro");
  EXPECT_EQ(chapter_list_text({"a", "b"}), "- a\n- b");
  EXPECT_EQ(catalogue_text({}), "（本课程教材无章节信息）");
  EXPECT_EQ(catalogue_text({"a"}), "- a");
  EXPECT_EQ(chapters_block({}), "");
  EXPECT_EQ(chapters_block({"a", "b"}),
            "\n【章节说明】本题涉及以下章节，请【逐字照抄章节名】，并针对每个章节分别评估学生对该章节知识点的掌握"
            "程度，在 chapter_scores 中给出该章节的分值（0-100 整数）：\n- a\n- b\n"
            "若学生对某章节完全未作答或答错，对应分值可为 0。\n");
}

// Modes "socratic" and "qa" win over the phase. Otherwise the phase decides, and one that is null
// or unknown falls back to the QA template.
TEST(TutorTemplate, ModeFirstThenPhase) {
  using O = std::optional<std::string>;
  const struct {
    O mode, phase;
    std::string_view expected;
  } cases[] = {
      {"socratic", "classwork", SYS_TUTOR_SOCRATIC},
      {"qa", "explain", SYS_TUTOR_QA},
      {"lecture", "explain", SYS_TUTOR_EXPLAIN},
      {"lecture", "classwork", SYS_TUTOR_CLASSWORK},
      {"lecture", "review", SYS_TUTOR_QA},
      {"Socratic", "explain", SYS_TUTOR_EXPLAIN},  // case matters
      {std::nullopt, "classwork", SYS_TUTOR_CLASSWORK},
      {"lecture", std::nullopt, SYS_TUTOR_QA},
      {"lecture", "Explain", SYS_TUTOR_QA},
  };
  // Comparing data() checks that the very constant is returned, not a copy with equal text.
  for (const auto& c : cases)
    EXPECT_EQ(tutor_template(c.mode, c.phase).data(), c.expected.data())
        << c.mode.value_or("null") << " / " << c.phase.value_or("null");
}

}  // namespace
}  // namespace tessaro::teaching
