/*
 * Pins the exact bytes export_markdown produces, for a session with all header fields filled and
 * for one with no course name, chapter or turns.
 */
#include "server/teaching/history.h"

#include <gtest/gtest.h>

namespace tessaro::teaching {
namespace {

TEST(ExportMarkdown, DocumentBytes) {
  ExportSession s;
  s.course_name = "Systems";
  s.title = "1 Intro · 课堂学习";
  s.mode = "tutor";
  s.chapter = "1 Intro";
  s.created_at = "2025-03-01 14:05:09";
  // The tutor text ends in its own line break, so the document gets one more blank line; the
  // unknown role "odd" takes the teacher header, and its empty content leaves an empty line.
  s.turns = {{"user", "What is a system?"}, {"tutor", "## A heading\n---\nends with a break\n"}, {"odd", ""}};
  EXPECT_EQ(export_markdown(s),
            "# Systems · 1 Intro · 课堂学习\n"
            "\n"
            "> 模式：tutor \xEF\xBD\x9C 章节：1 Intro \xEF\xBD\x9C 时间：2025-03-01 14:05:09\n"
            "\n"
            "## 师生对话\n"
            "\n"
            "**\xF0\x9F\xA7\x91\xE2\x80\x8D\xF0\x9F\x8E\x93 学生**\xEF\xBC\x9A\n\n"
            "What is a system?\n"
            "\n---\n"
            "\n"
            "**\xF0\x9F\xA7\x91\xE2\x80\x8D\xF0\x9F\x8F\xAB 老师**\xEF\xBC\x88笔记\xEF\xBC\x89\xEF\xBC\x9A\n\n"
            "## A heading\n---\nends with a break\n\n"
            "\n---\n"
            "\n"
            "**\xF0\x9F\xA7\x91\xE2\x80\x8D\xF0\x9F\x8F\xAB 老师**（笔记）：\n\n"
            "\n"
            "\n---\n");
}

TEST(ExportMarkdown, EmptyChapterAndNoMessages) {
  ExportSession s;
  s.title = "课堂学习";
  s.mode = "tutor";
  s.created_at = "2025-03-01 14:05:09";
  // The empty course name leaves two spaces after the #, and without turns the document ends at
  // the dialogue heading.
  EXPECT_EQ(export_markdown(s),
            "#  · 课堂学习\n\n> 模式：tutor ｜ 章节：\xE2\x80\x94 ｜ 时间：2025-03-01 14:05:09\n\n## 师生对话\n");
}

}  // namespace
}  // namespace tessaro::teaching
