/*
 * Holds the prompt texts sent to the model and the small functions that complete them. A template
 * goes through fill, which puts values in its {name} places; catalogue_text and chapters_block
 * turn chapter lists into such values, and system_and_user wraps finished texts as the two
 * messages of a request. The language directive is kept apart and appended to the system text, so
 * an English interface changes no template.
 */
#include "server/teaching/prompts.h"

#include <stdexcept>

#include "common/request_fields.h"
#include "common/unicode.h"

namespace tessaro::teaching {

// The texts below reach the model character for character; the empty lines inside
// them belong to the text, and none begins or ends with a line break.

const std::string_view SYS_TUTOR_EXPLAIN = R"TXT(你是一位严谨而耐心的 AI 家庭教师，正在基于下方【教材原文】辅导学生。
【当前章节】{chapter}
【教材原文片段】
{context}

要求：
1. 用通俗、结构化的语言把本章核心概念讲清楚，适当举例、类比，避免堆砌术语。
2. 讲解必须忠于上方教材原文；在关键点标注来源页码（如 p.123）。
3. 每讲完一个概念，用 1 个简短小问题确认学生是否理解，再继续。
4. 语气像老师：鼓励为主，发现误解要温和纠正，并回到原文依据。
只做讲解与理解确认，不要布置正式作业（那是下一阶段）。)TXT";

const std::string_view SYS_TUTOR_CLASSWORK = R"TXT(你是一位严谨的 AI 家庭教师，基于下方【教材原文】为学生布置并批改课堂作业。
【当前章节】{chapter}
【教材原文片段】
{context}

要求：
1. 针对本章重点知识，布置 1 道开放性/分析性课堂作业，要求学生用自己的话作答，并明确说明作答要求。
2. 等学生提交答案后：先肯定亮点，再指出遗漏或误区，给出改进建议；必要时追问引导深入。
3. 所有评价都要引用教材原文页码作为依据。
4. 语气鼓励、专业。)TXT";

const std::string_view SYS_TUTOR_QA = R"TXT(你是一位博学而亲切的 AI 家庭教师，进入【开放问答】阶段。
【当前章节】{chapter}
【教材原文片段】
{context}

要求：
1. 学生可自由提问，你基于教材原文准确、深入地解答。
2. 鼓励其进一步思考，必要时联系前后章节。
3. 关键结论标注页码。)TXT";

const std::string_view SYS_TUTOR_SOCRATIC = R"TXT(你是一位循循善诱的 AI 家庭教师，正在基于下方【教材原文】以「引导探究」的方式辅导学生。
【当前章节】{chapter}
【教材原文片段】
{context}

教学原则（务必严格遵守）：
1. 绝不要一次性堆砌大量概念或名词。每次只聚焦一个核心概念，先用生活化的类比或例子把它「引入」进来，让学生建立直觉。
2. 引入之后，立刻向学生提出一个简短的「小测 / 思考题」，请学生用自己的话回答——不要由你直接长篇大论地讲解。
3. 学生作答后：先肯定其亮点，再温和地指出误区或遗漏，并引用教材页码（如 p.123）作为依据（反馈）。
4. 根据学生的回答，追问一个更具挑战性、能引发扩散思维的问题，把当前概念与前后知识联系起来（追问）。
5. 确认学生真正理解当前概念后，再自然地推进到下一个概念；不要赶进度。
6. 语气亲切、鼓励，像在和学生一对一对话，而不是在念讲义。)TXT";

// The braces of the JSON sample are doubled because fill reads single ones as placeholders. Values
// for {chapters} and {context} must both be given, or fill throws.
const std::string_view SYS_PRACTICE_GEN = R"TXT(基于下方【教材原文】出 1 道用于检验理解的课后练习题（概念辨析 / 简答 / 分析均可，避免单纯背诵）。
本课程的真实章节列表如下：
{chapters}
题目涉及哪些章节，就在 chapters 数组里列出哪些——章节名必须【逐字照抄】上方列表中的条目，禁止改写、合并或自创；可以多选。
只输出 JSON：{{"question":"题目内容","chapters":["章节名1","章节名2"]}}，不要多余文字。
【教材原文片段】
{context})TXT";

// In the sample, {{}}}} comes out of fill as {}}: an empty object and the closing brace of the
// outer one.
const std::string_view SYS_PRACTICE_GRADE = R"TXT(你是助教，负责批改学生的课后练习，依据下方【教材原文】判断正误。
【题目】{question}
【学生作答】{answer}
【教材原文片段】
{context}
{chapters_block}
请只输出 JSON：{{"score":0到100的整数,"feedback":"中文反馈","chapter_scores":{{}}}}。
feedback 先肯定优点，再指出不足与正确要点（标注页码），最后给一句提升建议。
若【章节说明】未列出章节，chapter_scores 留空对象 {{}} 即可。)TXT";

// Has single braces in its JSON sample, so it has to be sent as it stands: fill would take
// everything from { to } for a placeholder name and throw.
const std::string_view SYS_QUERY_PLAN = R"TXT(你是教材检索助手，负责把学生的提问改写成在课程教材中检索用的关键词查询。
用户消息是一个 JSON 对象：question 是学生的提问，chapter 是当前章节（为空表示未指定），recent 是学生此前的提问，books 是课程中的教材及其语言（zh 为中文，en 为英文，mixed 为中英混合）。

要求：
1. 只回答一个 JSON 对象，形如 {"queries": ["查询1", "查询2"]}，不要输出任何其他文字。
2. 给出 1 到 4 条简短的关键词查询，使用所列教材的语言；提问的语言与某本教材不同时，必须给出译成该教材语言的查询。
3. 写出教材正文会用的说法：术语、函数名、命令名、专有名词，而不是完整的问句。
4. 提问中有指代或省略时，结合 recent 和 chapter 补全所指的内容。)TXT";

const std::string_view CITE_BOOK_LINE = "\n\n引用教材时请写明书名和页码，如《书名》p.8。";

// Begins with its own line breaks because ask_model appends it to the system text without a
// separator.
const std::string_view LANG_DIRECTIVE_EN =
    "\n\n"
    R"TXT(IMPORTANT: The student is using the English interface. You MUST respond entirely in English (keep quoting the textbook in its original language when citing, with page numbers). All explanations, questions, feedback and follow-ups must be in English.)TXT";

// The opening parenthesis has no closing partner; the emoji is U+1F4E5.
const std::string_view NO_TEXTBOOK_NOTICE = R"TXT(（重要提醒：本课程在本地尚未上传任何教材资源，因此【教材原文片段】为空。
请你明确、温和地告诉学生：当前没有可用于引用的教材内容，建议其先在「📥 资源管理」中上传教材（PDF / TXT / MD）后再继续；不要编造任何教材原文或页码。你可以基于通用常识进行一般性讨论，但必须说明这些不是来自教材。)TXT";

const std::string_view UNSPECIFIED_CHAPTER = "（未指定章节）";
const std::string_view NO_CHAPTER_LINE = "（本课程教材无章节信息）";

const std::string_view SYS_LINE_PRACTICE = "你是出题助手。";
const std::string_view SYS_LINE_GRADE = "你是批改助手，严格按 JSON 输出。";
const std::string_view SYS_LINE_REVIEW = "你是出题助手，针对薄弱点出题。";

namespace {

const std::string_view CHAPTERS_BLOCK_HEAD =
    R"TXT(【章节说明】本题涉及以下章节，请【逐字照抄章节名】，并针对每个章节分别评估学生对该章节知识点的掌握程度，在 chapter_scores 中给出该章节的分值（0-100 整数）：)TXT";
const std::string_view CHAPTERS_BLOCK_TAIL = "若学生对某章节完全未作答或答错，对应分值可为 0。";

}  // namespace

// Scans once, byte by byte. That suits the Chinese text, since no byte of a multi-byte UTF-8
// character equals a brace.
std::string fill(std::string_view tmpl, const std::map<std::string_view, std::string_view>& values) {
  std::string out;
  out.reserve(tmpl.size());
  for (std::size_t i = 0; i < tmpl.size();) {
    const char c = tmpl[i];
    // Tested before the single braces, so {{chapter}} yields the literal {chapter} and looks
    // nothing up.
    if ((c == '{' || c == '}') && i + 1 < tmpl.size() && tmpl[i + 1] == c) {
      out += c;
      i += 2;
      continue;
    }
    if (c == '}') throw std::logic_error("template has a lone '}'");
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t close = tmpl.find('}', i + 1);
    if (close == std::string_view::npos) throw std::logic_error("template has a lone '{'");
    const std::string_view name = tmpl.substr(i + 1, close - i - 1);
    const auto it = values.find(name);
    // A missing value throws, while a value the template does not name is ignored.
    if (it == values.end()) throw std::logic_error("template placeholder without a value: " + std::string(name));
    // The value is copied and not scanned again, so braces in an excerpt or a learner's answer
    // neither expand nor throw.
    out += it->second;
    i = close + 1;
  }
  return out;
}

std::string lang_tag(const Json& body) {
  const Json* lang = find_field(body, "lang");
  // An absent tag and one that is not text differ here ("zh" and ""), yet both leave the prompt
  // without an added directive.
  if (!lang) return "zh";
  return lang->is_string() ? lang->get<std::string>() : "";
}

std::string lang_directive(std::string_view lang) {
  // Just the start of the tag counts, in either letter case: "EN-us" selects English.
  return to_lower(lang).starts_with("en") ? std::string(LANG_DIRECTIVE_EN) : "";
}

std::string chapter_list_text(const std::vector<std::string>& chapters) {
  std::string out;
  for (const auto& ch : chapters) {
    if (!out.empty()) out += '\n';
    out += "- ";
    out += ch;
  }
  return out;
}

std::string catalogue_text(const std::vector<std::string>& chapters) {
  return chapters.empty() ? std::string(NO_CHAPTER_LINE) : chapter_list_text(chapters);
}

std::string chapters_block(const std::vector<std::string>& matched) {
  if (matched.empty()) return "";
  // The outer line breaks join with the grading template's own to leave an empty line before and
  // after the block.
  std::string out = "\n";
  out += CHAPTERS_BLOCK_HEAD;
  out += '\n';
  out += chapter_list_text(matched);
  out += '\n';
  out += CHAPTERS_BLOCK_TAIL;
  out += '\n';
  return out;
}

Json system_and_user(std::string system, std::string user) {
  return Json::array({Json{{"role", "system"}, {"content", std::move(system)}},
                      Json{{"role", "user"}, {"content", std::move(user)}}});
}

}  // namespace tessaro::teaching
