// Building scripted replies, in C++ and from their JSON form.
#include <stdexcept>

#include "tests/fake_llm/fake_llm.h"

namespace tessaro::fake_llm {
namespace {

// Fixed values keep the replies the same from run to run, and all chunks of a stream carry the
// same id.
constexpr const char* CHUNK_ID = "chatcmpl-fake1";
constexpr int CREATED = 1734700001;
constexpr const char* MODEL = "fake-model";

// Writes JSON without spaces and leaves non-ASCII text as it is, so a test can search the response
// for "content":"一" directly.
std::string compact(const Json& v) { return write_json(v, JsonStyle{.indent = -1, .spaced = false, .ascii = false}); }

// One streamed chunk with a single choice. A nullptr finish_reason becomes JSON null, which marks
// the answer as still going on.
Json chunk(const Json& delta, const Json& finish_reason) {
  Json c = {{"id", CHUNK_ID}, {"object", "chat.completion.chunk"}, {"created", CREATED}, {"model", MODEL}};
  c["choices"] = Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish_reason}}});
  return c;
}

// Replaces the value of a header whose name matches in any letter case, and appends the header
// otherwise. A form that gives "content-type" thus changes the existing Content-Type, which keeps
// its spelling, and no second one is sent.
void set_header(Headers& headers, const std::string& name, const std::string& value) {
  for (auto& [n, v] : headers) {
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

// A missing key and a value of the wrong type both give the fallback: "delay_ms": "5" is a text,
// so it counts as not given. The two helpers below do the same for their types.
int int_or(const Json& form, const char* key, int fallback) {
  auto it = form.find(key);
  return it != form.end() && it->is_number() ? it->get<int>() : fallback;
}

bool bool_or(const Json& form, const char* key, bool fallback) {
  auto it = form.find(key);
  return it != form.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string text_or(const Json& form, const char* key, const std::string& fallback) {
  auto it = form.find(key);
  return it != form.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// "close" means the same as "finish". Unlike a value of the wrong type, an unknown name throws,
// which the control API turns into a 400.
Ending ending_from(const std::string& name) {
  if (name == "finish" || name == "close") return Ending::finish;
  if (name == "cut") return Ending::cut;
  if (name == "reset") return Ending::reset;
  if (name == "hold") return Ending::hold;
  throw std::runtime_error("unknown end: " + name);
}

std::vector<std::string> texts_of(const Json& list, const char* key) {
  if (!list.is_array()) throw std::runtime_error(std::string(key) + " must be a list of texts");
  std::vector<std::string> out;
  for (const auto& t : list) {
    if (!t.is_string()) throw std::runtime_error(std::string(key) + " must be a list of texts");
    out.push_back(t.get<std::string>());
  }
  return out;
}

}  // namespace

// Takes JSON rather than text, so that the "content" form can send null or a structured value as
// the message content. The "answer" form passes text only.
Reply answer(const Json& content) {
  Json reply = {{"id", "chatcmpl-fake0"}, {"object", "chat.completion"}, {"created", CREATED}, {"model", MODEL}};
  reply["choices"] = Json::array(
      {Json{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}});
  reply["usage"] = {{"prompt_tokens", 812}, {"completion_tokens", 64}, {"total_tokens", 876}};
  return body(200, compact(reply), "application/json");
}

Reply body(int status, std::string text, std::string content_type) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.segments = {{0, std::move(text)}};
  return r;
}

// Builds the events in the order a client reads them: the role with empty content, one event per
// piece, the stop reason, the usage and [DONE]. Only the pieces wait delay_ms; the other events
// follow without a pause.
Reply stream(const std::vector<std::string>& pieces, const StreamOptions& o) {
  const std::string eol = o.crlf ? "\r\n" : "\n";
  const std::string prefix = o.no_space ? "data:" : "data: ";
  auto event = [&](const std::string& payload) { return prefix + payload + eol + eol; };
  Reply r;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.framing = Framing::chunked;
  r.segments.push_back({0, event(compact(chunk({{"role", "assistant"}, {"content", ""}}, nullptr)))});
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // cut_after counts pieces, and a negative value turns it off. With three pieces and cut_after
    // 1, the role event and the first piece are sent and then the stream breaks off; with 0 only
    // the role event is sent.
    if (o.cut_after >= 0 && static_cast<int>(i) >= o.cut_after) {
      r.ending = Ending::cut;
      return r;
    }
    r.segments.push_back({o.delay_ms, event(compact(chunk({{"content", pieces[i]}}, nullptr)))});
  }
  // Reached when cut_after is not below the number of pieces, such as 5 with two pieces. All
  // pieces go out, but the stream still ends without a stop reason, usage or [DONE].
  if (o.cut_after >= 0) {
    r.ending = Ending::cut;
    return r;
  }
  r.segments.push_back({0, event(compact(chunk(Json::object(), "stop")))});
  // The usage event has an empty choices list, so a client must not expect a first choice in every
  // event. Each piece counts as one token: two pieces give a total of 814.
  Json usage = {{"id", CHUNK_ID}, {"object", "chat.completion.chunk"}, {"created", CREATED}, {"model", MODEL},
                {"choices", Json::array()},
                {"usage", {{"prompt_tokens", 812}, {"completion_tokens", pieces.size()}, {"total_tokens", 812 + pieces.size()}}}};
  r.segments.push_back({0, event(compact(usage))});
  r.segments.push_back({0, event("[DONE]")});
  r.ending = o.hold_after_done ? Ending::hold : Ending::finish;
  return r;
}

// Sends each text as given, adding neither "data:" nor line ends, so a test can split an event
// anywhere or send malformed ones. The delay comes before every text, the first included.
Reply lines(const std::vector<std::string>& texts, int delay_ms, Ending ending) {
  Reply r;
  r.headers = {{"Content-Type", "text/event-stream"}};
  r.framing = Framing::chunked;
  for (const auto& t : texts) r.segments.push_back({delay_ms, t});
  r.ending = ending;
  return r;
}

Reply silent() {
  Reply r;
  r.silent = true;
  return r;
}

Reply raw(std::string bytes) {
  Reply r;
  r.raw = std::move(bytes);
  return r;
}

// The first key found in this order decides the kind of reply, and keys of the other kinds are
// ignored: a form with both "answer" and "pieces" becomes a plain answer. Throws on a form it
// cannot use.
Reply reply_from_json(const Json& form) {
  if (!form.is_object()) throw std::runtime_error("a reply must be a JSON object");
  Reply r;
  if (bool_or(form, "silent", false)) {
    r = silent();
  } else if (form.contains("raw")) {
    r = raw(text_or(form, "raw", ""));
  } else if (form.contains("answer")) {
    r = answer(text_or(form, "answer", ""));
  } else if (form.contains("content")) {
    r = answer(form["content"]);
  } else if (form.contains("pieces")) {
    StreamOptions o;
    o.delay_ms = int_or(form, "delay_ms", 0);
    o.crlf = bool_or(form, "crlf", false);
    o.no_space = bool_or(form, "no_space", false);
    o.cut_after = int_or(form, "cut_after", -1);
    o.hold_after_done = text_or(form, "after_done", "close") == "hold";
    r = stream(texts_of(form["pieces"], "pieces"), o);
  } else if (form.contains("lines")) {
    r = lines(texts_of(form["lines"], "lines"), int_or(form, "delay_ms", 0), ending_from(text_or(form, "end", "finish")));
  } else if (form.contains("body") || form.contains("status")) {
    // A form with only a status gets an empty text body. A body that is not text is sent as
    // compact JSON, with a JSON content type unless the form names another.
    const Json b = form.value("body", Json(""));
    if (b.is_string()) r = body(200, b.get<std::string>(), text_or(form, "content_type", "text/plain; charset=utf-8"));
    else r = body(200, compact(b), text_or(form, "content_type", "application/json"));
  } else {
    throw std::runtime_error("unknown reply: give answer, content, pieces, lines, body, status, raw or silent");
  }
  // These settings come after the branches because each branch replaces the whole reply. They
  // apply to every kind, so {"answer": "x", "status": 500} sends a normal answer body under status
  // 500.
  r.status = int_or(form, "status", r.status);
  r.head_delay_ms = int_or(form, "head_delay_ms", 0);
  if (auto h = form.find("headers"); h != form.end()) {
    if (!h->is_object()) throw std::runtime_error("headers must be an object");
    // Header values that are not texts are written as JSON, so 5 becomes "5".
    for (auto it = h->begin(); it != h->end(); ++it)
      set_header(r.headers, it.key(), it.value().is_string() ? it.value().get<std::string>() : compact(it.value()));
  }
  return r;
}

}  // namespace tessaro::fake_llm
