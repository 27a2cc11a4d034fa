#pragma once
// Every instruction text the teaching endpoints send to the model, and the rule that
// fills them. No other module holds prompt text.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"

namespace tessaro::teaching {

// Tutor templates ({chapter}, {context}); sent as the system message of a lesson turn.
extern const std::string_view SYS_TUTOR_EXPLAIN;
extern const std::string_view SYS_TUTOR_CLASSWORK;
extern const std::string_view SYS_TUTOR_QA;
extern const std::string_view SYS_TUTOR_SOCRATIC;
// Practice and review question ({chapters}, {context}); sent as the user message.
extern const std::string_view SYS_PRACTICE_GEN;
// Grading ({question}, {answer}, {context}, {chapters_block}); sent as the user message.
extern const std::string_view SYS_PRACTICE_GRADE;
// Two line breaks and one line asking for the book beside the page; appended to the
// filled system message, before the directive, in a course of several books.
extern const std::string_view CITE_BOOK_LINE;
// Two line breaks and one English line; appended to system messages only.
extern const std::string_view LANG_DIRECTIVE_EN;

// Stands in for the excerpts of a lesson turn when the course has no textbook text.
extern const std::string_view NO_TEXTBOOK_NOTICE;
// {chapter} of a lesson without a chapter.
extern const std::string_view UNSPECIFIED_CHAPTER;
// {chapters} of a course whose textbooks carry no chapters.
extern const std::string_view NO_CHAPTER_LINE;

// The system message of the search planning call, sent as it is; its user message is a
// JSON object of the question, the chapter, recent questions and the course's books.
extern const std::string_view SYS_QUERY_PLAN;

// System lines of the one-shot JSON calls, each followed directly by the directive.
extern const std::string_view SYS_LINE_PRACTICE;
extern const std::string_view SYS_LINE_GRADE;
extern const std::string_view SYS_LINE_REVIEW;

// One pass over `tmpl`: "{name}" becomes values[name], "{{" gives "{" and "}}" gives "}".
// Inserted values are never scanned again, so braces inside excerpts reach the model as
// they are. A placeholder without a value or a lone brace is a programming error and
// throws std::logic_error.
std::string fill(std::string_view tmpl, const std::map<std::string_view, std::string_view>& values);

// The interface language tag of a request body: its "lang", "zh" when absent; "" for
// null or a value that is not text, which asks for no language.
std::string lang_tag(const Json& body);
// LANG_DIRECTIVE_EN when the tag, lower-cased, begins with "en"; otherwise "".
std::string lang_directive(std::string_view lang);

// "- name" lines joined by single line breaks, nothing after the last.
std::string chapter_list_text(const std::vector<std::string>& chapters);
// The list text of a catalogue, or NO_CHAPTER_LINE when it is empty.
std::string catalogue_text(const std::vector<std::string>& chapters);
// The grading prompt's chapter section, with a line break before and after; "" when no
// chapter was matched.
std::string chapters_block(const std::vector<std::string>& matched);

// [{"role": "system", ...}, {"role": "user", ...}] for the one-shot calls.
Json system_and_user(std::string system, std::string user);

}  // namespace tessaro::teaching
