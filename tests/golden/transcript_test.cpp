// The golden transcript: a fixed walk through every route of the API, the routing
// quirks, the HTTP front's own answers and the refusals made before routing, recorded
// byte for byte (after normalise.h) together with what the server sent to the model
// service, and compared with transcript.txt. A difference is a change clients see.
#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "common/base64.h"
#include "tests/fake_llm/fake_llm.h"
#include "tests/golden/normalise.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace tessaro::golden {
namespace {

namespace fs = std::filesystem;
using testing::HttpReply;

fs::path golden_dir() { return testing::source_dir() / "tests" / "golden"; }

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string and no
// error, so a missing transcript.txt shows up later as a difference at the very start.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The server program copied beside a small static folder of fixtures, so that the front
// end's own files can change without changing the transcript.
fs::path server_with_fixture_static(const fs::path& dir) {
  fs::create_directories(dir);
  fs::copy_file(testing::server_binary(), dir / "tessaro-server", fs::copy_options::overwrite_existing);
  // Without an overwrite option this throws if a target file is already there, so `dir` has to be
  // a fresh folder; only the program itself may be replaced.
  fs::copy(golden_dir() / "fixtures" / "static", dir / "static", fs::copy_options::recursive);
  return dir / "tessaro-server";
}

// A bundle with fixed bytes: one resource, two chunks (one of another resource).
std::string fixed_bundle() {
  // The padded name and the temperature given as a string go in as they are; the later "imported
  // course" step records what the server made of them.
  const std::string meta = R"({"app": "x", "course": {"name": "  导入课程  ", "desc": "d", "temperature": "0.5", )"
                           R"("teaching_mode": "qa"}, "resources": [{"id": "r1", "filename": "a.txt", )"
                           R"("rtype": "txt", "chunk_count": 1}]})";
  const std::string chunks = R"({"resource_id": "r1", "chapter": "第一章", "page": 3, "text": "导入的文字"})"
                             "\n"
                             R"({"resource_id": "rx", "chapter": null, "page": null, "text": "other"})";
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // zip_close() releases the archive's own reference to the source. This extra one keeps the
  // finished bytes readable afterwards, and the zip_source_free() at the end gives it back.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  for (const auto* e : {&meta, &chunks}) {
    // The strings are not copied, and libzip reads them when the archive is closed, so `meta` and
    // `chunks` must live until then.
    zip_source_t* s = zip_source_buffer(za, e->data(), e->size(), 0);
    const zip_int64_t i = zip_file_add(za, e == &meta ? "meta.json" : "chunks.jsonl", s, ZIP_FL_ENC_UTF_8);
    // A fixed time, since the current one would put different bytes in the archive on each run.
    zip_file_set_mtime(za, static_cast<zip_uint64_t>(i), 1700000000, 0);
  }
  zip_close(za);
  zip_source_open(out);
  // The size is found by seeking to the end; the position must go back to the start before the
  // read, or nothing would be left to read.
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// Sends requests one at a time and appends each exchange to one growing text. get() and post() go
// through call(), which builds the request, and call() through raw(), which sends it and has
// record() write it down. It holds the model service by reference, so that must outlive it. There
// is no locking: use it from one thread.
class Transcript {
 public:
  Transcript(fake_llm::FakeLlm& llm, int port) : llm_(llm), port_(port), norm_(port, llm.port()) {}

  // One request as a well-formed client sends it, with the test token unless told not
  // to; its answer and any model requests it caused are added to the transcript.
  HttpReply call(const std::string& label, const std::string& method, const std::string& target,
                 const std::string& body = "", const std::vector<std::pair<std::string, std::string>>& headers = {},
                 bool with_token = true) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (with_token) req += testing::token_line();
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    // A POST states its length even when the body is empty, as "Content-Length: 0"; a GET without
    // a body carries no such line.
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "Connection: close\r\n\r\n" + body;
    return raw(label, req);
  }
  HttpReply post(const std::string& label, const std::string& target, const Json& body) {
    return call(label, "POST", target, body.dump(), {{"Content-Type", "application/json"}});
  }
  HttpReply get(const std::string& label, const std::string& target) { return call(label, "GET", target); }

  // Exactly these bytes; the request is shown as sent (a long one cut short).
  HttpReply raw(const std::string& label, const std::string& request) {
    // Counted before sending, so that only model requests arriving during this exchange are listed
    // under it. This holds as long as no other request that reaches the model service runs at the
    // same time.
    const std::size_t seen = llm_.request_count();
    HttpReply r = testing::http_raw(port_, request);
    record(label, request, r.raw);
    const auto reqs = llm_.requests();
    for (std::size_t i = seen; i < reqs.size(); ++i) out_ += "--- to the model service\n" + norm_.message(reqs[i].raw);
    // The reply goes back as received, not normalised, because later steps need the real ids from
    // it.
    return r;
  }

  // An exchange made elsewhere (on another connection).
  void record(const std::string& label, const std::string& request, const std::string& reply) {
    // A request of 1000 bytes is shown as its first 600 followed by "<... 1000 bytes in all>". The
    // full request has been sent all the same; the cut affects the transcript alone.
    std::string shown = request.size() > 600 ? request.substr(0, 600) + "<... " + std::to_string(request.size()) +
                                                   " bytes in all>"
                                             : request;
    // The number is the position in the walk, so a step put in the middle renumbers all that
    // follow. New steps belong at the end.
    out_ += "\n### " + std::to_string(++count_) + ". " + label + "\n";
    // The request as lines; its line ends are the client's, not the server's.
    std::string lines;
    for (char c : shown)
      if (c != '\r') lines += c;
    out_ += ">>> " + norm_.text(lines) + "\n<<<\n" + norm_.message(reply);
  }

  const std::string& text() const { return out_; }

 private:
  fake_llm::FakeLlm& llm_;
  int port_;
  // One for the whole run: an id first seen in a create reply keeps its number in later requests,
  // replies and model requests, so the transcript shows that they mean the same thing.
  Normaliser norm_;
  std::string out_;
  int count_ = 0;
};

// at() throws when there is no "id", so a creation that was refused ends the test here and does
// not send later steps off with an empty id.
std::string id_of(const HttpReply& r) { return r.json().at("id").get<std::string>(); }

// A streamed reply is not one JSON document, so the id is cut out of the text. The marker with its
// quotes, colon and single space is 15 characters long, and the id is the 32 after it. Without the
// marker the result is empty.
std::string session_of_stream(const HttpReply& r) {
  const std::size_t at = r.body.find("\"session_id\": \"");
  return at == std::string::npos ? "" : r.body.substr(at + 15, 32);
}

// Now, in the server's stored form: the day's answers stay those of today.
std::string stopped_clock_time() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  // Gives 19 characters such as "2024-01-02 03:04:05", the form the Normaliser turns into <time>,
  // so the moment of the run does not reach the transcript.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A JSON string, not an object: the text a model sends when it wraps its JSON in a Markdown code
// fence, which the server has to unwrap.
Json fenced(const std::string& json) { return Json("```json\n" + json + "\n```"); }

// One server runs through all steps in a fixed order, and later steps use the courses, sessions
// and books of earlier ones, so moving a step can change answers as well as numbers. Replies of
// the model service are pushed just before the step meant to use them; a push without its step
// would leave a reply over for a later one.
TEST(GoldenTranscript, EveryRouteAnswersAsRecorded) {
  const fs::path scratch = testing::make_temp_dir("golden");
  // Declared before the server and the transcript, so it is destroyed after both and stays up
  // while the server runs.
  fake_llm::FakeLlm llm;
  testing::ServerOptions opt;
  opt.binary = server_with_fixture_static(scratch / "bin");
  // Lists ordered newest first must not depend on how long each step took.
  opt.env["TESSARO_CLOCK"] = stopped_clock_time();
  // The head that never ends is answered 408 after this many seconds, not the usual 30.
  opt.env["TESSARO_HEAD_TIMEOUT_SECONDS"] = "2";
  testing::ServerProcess server(opt);
  const int port = server.port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  Transcript t(llm, port);

  // A head that never ends: answered 408 once the head deadline passes, while the rest runs.
  const std::string slow_request = "GET /api/version HTTP/1.1\r\n" + host;
  // slow_request stops after its Host line, without the blank line that ends a head. The lambda
  // refers to `port` and `slow_request`, which are declared earlier; the future's destructor waits
  // for the thread, so they outlive it even if the test stops early.
  auto slow = std::async(std::launch::async, [&] { return testing::http_raw(port, slow_request, 120); });

  // The HTTP front.
  t.get("index page", "/");
  t.get("index page by name", "/index.html");
  t.get("static file, query ignored", "/static/js/app.js?v=2");
  t.get("static file, upper-case extension", "/static/LOGO.PNG");
  t.get("static Markdown", "/static/notes.md");
  t.get("static file missing", "/static/missing.js");
  t.get("static directory", "/static/js");
  // The program really is there, one level above the static folder, so following the ".." would
  // put its bytes into the reply and the transcript.
  t.get("static path leaving the folder", "/static/../tessaro-server");
  t.get("static folder itself", "/static/");
  t.get("unknown GET", "/favicon.ico");
  t.call("POST outside /api/", "POST", "/upload", "{}");
  t.call("DELETE outside /api/", "DELETE", "/courses");
  t.call("unknown API POST", "POST", "/api/nothing", "{}");
  t.call("OPTIONS", "OPTIONS", "/api/courses");
  t.call("PUT is not a method of the server", "PUT", "/api/courses", "{}");
  t.call("HEAD is not a method of the server", "HEAD", "/api/version");
  t.get("version", "/api/version");
  t.get("version, trailing slash", "/api/version/");
  t.get("version, doubled slashes", "//api//version//");
  t.get("version with a query", "/api/version?x=1");
  // The port is the right one, so the host name alone makes this request foreign.
  t.raw("foreign Host", "GET /api/version HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n");
  t.raw("no Host", "GET /api/version HTTP/1.0\r\n\r\n");
  // Here the Host is right and only the Origin differs, which keeps this case apart from the two
  // above.
  t.raw("foreign Origin", "GET /api/version HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n");

  // The access token: every form another program may try is refused; each accepted form
  // opens the API, and the address with the token sets the cookie.
  const std::string right = testing::kTestToken;
  const std::string cookie = "tessaro_token_" + std::to_string(port);
  t.call("token: none", "GET", "/api/courses", "", {}, false);
  t.call("token: none, on a POST", "POST", "/api/courses", R"({"name": "x"})", {{"Content-Type", "application/json"}},
         false);
  t.call("token: wrong", "GET", "/api/courses", "", {{"X-Tessaro-Token", std::string(43, 'A')}}, false);
  // Holds the right token with something after it, so a check that looked only at the beginning
  // would let it in.
  t.call("token: malformed", "GET", "/api/courses", "", {{"Authorization", "Bearer " + right + " x"}}, false);
  // The value is right but the cookie name carries port 1, as for a server on another port of the
  // same host.
  t.call("token: another port's cookie", "GET", "/api/courses", "",
         {{"Cookie", "tessaro_token_1=" + right}}, false);
  // The same token in the query counts for the page address "/" further down, but not for an
  // endpoint.
  t.call("token: in an endpoint's query", "GET", "/api/courses?token=" + right, "", {}, false);
  // The token cookie comes second, after an unrelated one, so the whole Cookie header has to be
  // searched.
  t.call("token: as the cookie", "GET", "/api/version", "", {{"Cookie", "theme=dark; " + cookie + "=" + right}}, false);
  t.call("token: as Bearer", "GET", "/api/version", "", {{"Authorization", "Bearer " + right}}, false);
  t.call("token: as X-Tessaro-Token", "GET", "/api/version", "", {{"X-Tessaro-Token", right}}, false);
  t.call("token: the address with it sets the cookie", "GET", "/?token=" + right, "", {}, false);
  t.call("token: the address with a wrong one", "GET", "/?token=wrong", "", {}, false);
  t.call("token: the page itself needs none", "GET", "/index.html", "", {}, false);

  // Refusals before routing.
  t.raw("head too large", "GET /api/version HTTP/1.1\r\n" + host + "X-Pad: " + std::string(70 * 1024, 'a') +
                              "\r\n\r\n");
  t.raw("malformed request line", "GARBAGE\r\n\r\n");
  t.raw("Content-Length not a number", "POST /api/courses HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\n");
  // No body follows, so the answer has to come from the declared length alone.
  t.raw("body too large", "POST /api/courses HTTP/1.1\r\n" + host + "Content-Length: 2000000000\r\n\r\n");

  // Courses and model settings.
  t.get("no courses yet", "/api/courses");
  t.post("course without a name", "/api/courses", Json::object());
  t.call("course body not JSON", "POST", "/api/courses", "{name", {{"Content-Type", "application/json"}});
  t.call("course body a JSON array", "POST", "/api/courses", "[1]", {{"Content-Type", "application/json"}});
  // The main course: most later steps use its id. It has complete model settings that point at the
  // test's own model service.
  const std::string cid =
      id_of(t.post("course create", "/api/courses",
                   Json{{"name", "  系统工程  "}, {"desc", "入门"}, {"baseUrl", llm.base_url()}, {"apiKey", "sk-golden"},
                        {"model", "fake-model"}, {"temperature", 0.3}, {"teaching_mode", "lecture"}}));
  // Has no model settings, for the tutoring step that needs a course without a model.
  const std::string bare = id_of(t.post("course create, no model", "/api/courses", Json{{"name", "Bare"}}));
  t.get("course list", "/api/courses");
  t.get("course list, doubled slashes", "//api//courses//");
  t.get("course detail", "/api/courses/" + cid);
  t.get("course detail, unknown", "/api/courses/nosuch");
  t.get("GET of /api/courses/import is a course id", "/api/courses/import");
  t.get("unknown course sub-path", "/api/courses/" + cid + "/nothing");
  // Sends two fields only; the "course detail after config" step shows what became of the others.
  t.post("course config, partial", "/api/courses/" + cid + "/config", Json{{"desc", "系统工程入门"}, {"temperature", ""}});
  t.post("course config, unknown course", "/api/courses/nosuch/config", Json{{"desc", "x"}});
  t.get("course detail after config", "/api/courses/" + cid);

  // Textbooks.
  const auto b64 = [](const std::string& name) { return base64_encode(read_file(golden_dir() / "fixtures" / name)); };
  // This file name and "2 Loops.md" come back below as chapter names in tutoring and practice, so
  // renaming either one here means changing those steps too.
  t.post("upload text", "/api/courses/" + cid + "/resources", Json{{"filename", "1 引言.txt"}, {"data", b64("intro.txt")}});
  t.post("upload Markdown", "/api/courses/" + cid + "/resources",
         Json{{"filename", "2 Loops.md"}, {"data", b64("loops.md")}});
  // The same bytes were accepted as a .txt above, so the extension is the only reason to refuse
  // them.
  t.post("upload, unsupported type", "/api/courses/" + cid + "/resources",
         Json{{"filename", "x.docx"}, {"data", b64("intro.txt")}});
  t.post("upload, no data", "/api/courses/" + cid + "/resources", Json{{"filename", "a.txt"}});
  t.post("upload, not Base64", "/api/courses/" + cid + "/resources", Json{{"filename", "a.txt"}, {"data", "é"}});
  t.post("upload, no text", "/api/courses/" + cid + "/resources",
         Json{{"filename", "blank.txt"}, {"data", base64_encode("   \n ")}});
  t.post("upload, unknown course", "/api/courses/nosuch/resources", Json{{"filename", "a.txt"}, {"data", "YQ=="}});
  t.get("course detail with textbooks", "/api/courses/" + cid);
  t.get("chapters", "/api/courses/" + cid + "/chapters");
  t.get("chapters of an unknown course", "/api/courses/nosuch/chapters");

  // Bundles.
  t.get("export", "/api/courses/" + cid + "/export");
  t.get("export, unknown course", "/api/courses/nosuch/export");
  // The request is recorded with its Base64 text, which the Normaliser does not unpack, so the
  // bundle must have the same bytes in every run. The course made here also serves the step
  // without attempts and the deletion.
  const std::string imported = id_of(
      t.post("import", "/api/courses/import", Json{{"data", base64_encode(fixed_bundle())}}));
  t.post("import, no data", "/api/courses/import", Json::object());
  t.post("import, not a ZIP", "/api/courses/import", Json{{"data", base64_encode("not a zip")}});
  t.get("imported course", "/api/courses/" + imported);
  t.get("imported chapters", "/api/courses/" + imported + "/chapters");

  // Saved model configurations.
  t.get("no model configurations", "/api/model-configs");
  const std::string mc = id_of(t.post("model configuration create", "/api/model-configs",
                                      Json{{"name", "本地"}, {"baseUrl", "http://127.0.0.1:1/v1"},
                                           {"apiKey", "sk-x"}, {"model", "m"}, {"temperature", 0}}));
  t.post("model configuration without a name", "/api/model-configs", Json{{"model", "m"}});
  t.get("model configurations", "/api/model-configs");
  // Has to leave the stored configuration in place, since the next step deletes it by its real id.
  t.call("model configuration delete, extra segments", "DELETE", "/api/model-configs/nosuch/extra");
  t.call("model configuration delete", "DELETE", "/api/model-configs/" + mc);
  t.call("model configuration delete without id", "DELETE", "/api/model-configs");
  t.get("model configurations after delete", "/api/model-configs");

  // The direct chat proxy.
  t.post("proxy without settings", "/api/chat", Json{{"messages", Json::array()}});
  const Json proxy{{"baseUrl", llm.base_url()},
                   {"apiKey", "sk-proxy"},
                   {"model", "fake-model"},
                   {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}};
  llm.push(fake_llm::answer(fenced(R"({"answer": "42"})")));
  t.post("proxy, JSON answer", "/api/chat", proxy);
  // A copy, so that `proxy` stays unstreamed for the failing call further down.
  Json streamed = proxy;
  streamed["stream"] = true;
  streamed["temperature"] = "0.9";
  llm.push(fake_llm::stream({"你", "好"}));
  t.post("proxy, streamed, below /api/chat", "/api/chat/any/thing", streamed);
  llm.push(fake_llm::body(500, R"({"error": {"message": "overloaded"}})"));
  t.post("proxy, service fails", "/api/chat", proxy);
  llm.push(fake_llm::stream({"a", "b", "c"}, {.cut_after = 1}));
  t.post("proxy, stream cut", "/api/chat", streamed);

  // Tutoring.
  t.post("tutor, course without a model", "/api/courses/" + bare + "/chat", Json{{"message", "hi"}});
  t.post("tutor, unknown course", "/api/courses/nosuch/chat", Json{{"message", "hi"}});
  t.call("tutor, body not JSON", "POST", "/api/courses/" + cid + "/chat", "{x");
  // The citation names the textbook uploaded above and arrives in the second of two pieces.
  llm.push(fake_llm::stream({"系统", "是整体【1 引言.txt p.1】。"}));
  // No session_id is sent, so the server opens a session and names it in the stream. `sid` is used
  // by many steps down to the end.
  const std::string sid = session_of_stream(t.post(
      "tutor, first turn", "/api/courses/" + cid + "/chat", Json{{"message", "什么是系统？"}, {"chapter", "1 引言.txt"}}));
  // Pushed ahead of the plan although the server asks for the plan first; push_plan() keeps the
  // two replies apart, so the order of these two lines does not matter.
  llm.push(fake_llm::stream({"Feedback", " loops."}));
  // An English question about Chinese books: the search is planned first.
  llm.push_plan(fake_llm::answer(fenced(R"({"queries": ["反馈 回路", "feedback"]})")));
  t.post("tutor, next turn, English, Socratic", "/api/courses/" + cid + "/chat",
         Json{{"session_id", sid}, {"message", "feedback"}, {"teaching_mode", "socratic"}, {"lang", "en"}});
  llm.push(fake_llm::body(503, "busy", "text/plain"));
  // Carries on in the same session, so the session steps below also show what is kept of a turn
  // whose model call failed.
  t.post("tutor, service fails", "/api/courses/" + cid + "/chat",
         Json{{"session_id", sid}, {"message", "再说一遍"}, {"phase", "classwork"}, {"teaching_mode", nullptr}});
  llm.push(fake_llm::stream({"开始"}));
  t.post("tutor, no message, new session", "/api/courses/" + cid + "/chat",
         Json{{"chapter", "2 Loops.md"}, {"phase", "explain"}});
  t.get("tutor turns' sources, with planned queries", "/api/sessions/" + sid + "/sources");
  t.get("search planning setting", "/api/courses/" + cid + "/query-planning");
  t.post("search planning setting, off", "/api/courses/" + cid + "/query-planning", Json{{"query_planning", "off"}});
  t.post("search planning setting, unknown value", "/api/courses/" + cid + "/query-planning",
         Json{{"query_planning", "sometimes"}});
  t.post("search planning setting, unknown course", "/api/courses/nosuch/query-planning",
         Json{{"query_planning", "auto"}});
  // Undoes the "off" set above, so the steps that follow run with planning on auto.
  t.post("search planning setting, auto", "/api/courses/" + cid + "/query-planning", Json{{"query_planning", "auto"}});

  // Practice and review.
  llm.push(fake_llm::answer(fenced(R"({"question": "什么是负反馈？", "chapters": ["2 Loops.md", "不存在"]})")));
  // The pushed answer names one uploaded chapter and one that does not exist, and the reply shows
  // what the server does with the second.
  t.post("practice question", "/api/courses/" + cid + "/practice/gen", Json{{"chapter", "2 Loops.md"}});
  llm.push(fake_llm::answer(Json("no JSON here")));
  t.post("practice question, answer not JSON", "/api/courses/" + cid + "/practice/gen", Json::object());
  // One of the scored chapters, "引言", is not the full file name "1 引言.txt", so the transcript
  // records how such a name is treated.
  llm.push(fake_llm::answer(
      fenced(R"({"score": 72.5, "feedback": "基本正确", "chapter_scores": {"2 Loops.md": 70, "引言": 90}})")));
  t.post("practice submit", "/api/courses/" + cid + "/practice/submit",
         Json{{"question", "什么是负反馈？"}, {"answer", "抑制变化"}, {"chapters", Json::array({"2 Loops.md"})}});
  // The score is a string here and there are no chapter scores, unlike in the answer before.
  llm.push(fake_llm::answer(fenced(R"({"score": "40", "feedback": "不完整"})")));
  t.post("practice submit, chapter as text", "/api/courses/" + cid + "/practice/submit",
         Json{{"question", "系统是什么？"}, {"answer", "部分"}, {"chapter", "1 引言.txt"}});
  t.post("practice submit, no answer", "/api/courses/" + cid + "/practice/submit", Json{{"question", "q"}});
  llm.push(fake_llm::body(401, "invalid key", "text/plain"));
  t.post("practice submit, service fails", "/api/courses/" + cid + "/practice/submit",
         Json{{"question", "q"}, {"answer", "a"}});
  t.get("practice list", "/api/courses/" + cid + "/practice");
  t.get("practice list, unknown course", "/api/courses/nosuch/practice");
  llm.push(fake_llm::answer(fenced(R"({"question": "复习：正反馈？", "chapters": ["1 引言.txt"]})")));
  t.post("review question", "/api/courses/" + cid + "/review/gen", Json{{"lang", "en"}});
  // Nothing has been submitted for the imported course, and no model reply is pushed for this
  // step.
  t.post("review, no attempts yet", "/api/courses/" + imported + "/review/gen", Json::object());

  // Statistics and history.
  t.get("course statistics", "/api/courses/" + cid + "/stats");
  t.get("course statistics, unknown course", "/api/courses/nosuch/stats");
  t.get("global statistics", "/api/stats");
  t.get("sessions", "/api/sessions");
  t.get("sessions of a course", "/api/sessions?course_id=" + cid);
  // The query also has a parameter without "=", which the server must get past.
  t.get("sessions of an unknown course", "/api/sessions?course_id=nosuch&x");
  t.get("session", "/api/sessions/" + sid);
  t.get("session messages", "/api/sessions/" + sid + "/messages");
  t.get("session messages, extra segments", "/api/sessions/" + sid + "/messages/extra");
  t.get("session, other sub-path", "/api/sessions/" + sid + "/other");
  t.get("session, unknown", "/api/sessions/nosuch");
  t.get("session export", "/api/sessions/" + sid + "/export");
  t.get("session export, unknown", "/api/sessions/nosuch/export");
  t.get("session export, extra segments", "/api/sessions/" + sid + "/export/x");
  t.call("session POST", "POST", "/api/sessions/" + sid, "{}");

  // Deletion.
  t.call("course delete", "DELETE", "/api/courses/" + imported);
  t.call("course delete, unknown", "DELETE", "/api/courses/nosuch");
  t.get("deleted course", "/api/courses/" + imported);
  t.post("course with a list for its description", "/api/courses", Json{{"name", "列表"}, {"desc", Json::array({"a"})}});
  t.get("course list at the end", "/api/courses");

  // Waits for the other thread and records the exchange here, so its place and number do not
  // depend on when the 408 came.
  const HttpReply timed_out = slow.get();
  t.record("head never completed", slow_request, timed_out.raw);

  // A turn names a session of its own course or none (recorded last, so that the cases
  // above keep their numbers): nothing is stored under another.
  const std::string other = id_of(t.post("course create, a second with a model", "/api/courses",
                                         Json{{"name", "另一门"}, {"baseUrl", llm.base_url()}, {"apiKey", "sk-golden"},
                                              {"model", "fake-model"}}));
  t.post("tutor, unknown session", "/api/courses/" + cid + "/chat", Json{{"session_id", "nosuch"}, {"message", "hi"}});
  // This course has a model of its own, so a refusal cannot come from missing settings; `sid`
  // belongs to the first course.
  t.post("tutor, a session of another course", "/api/courses/" + other + "/chat",
         Json{{"session_id", sid}, {"message", "hi"}});
  // Read again to show that the two refused turns above added nothing to the session.
  t.get("session after the refused turns", "/api/sessions/" + sid);

  // Chapters recomputed from a book's outline: a PDF uploaded unrecorded, a text book.
  testing::PdfLayout layout;
  layout.pages = {"Preface text", "Basics text", "More basics"};
  // The numbers are page indexes from 0: "Preface" starts at the first page and "Chapter 1 Basics"
  // at the second, while the third page has no entry of its own.
  layout.outline = {{"Preface", 0, {}}, {"Chapter 1 Basics", 1, {}}};
  const HttpReply pdf = testing::http_post_json(
      port, "/api/courses/" + other + "/resources",
      Json{{"filename", "book.pdf"}, {"data", base64_encode(testing::build_pdf(layout))}});
  // The upload is not in the transcript, so its failure would not show there; without this check
  // the next line would look for a resource_id in an error reply.
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  t.post("rechapter", "/api/resources/" + pdf.json()["resource_id"].get<std::string>() + "/rechapter", Json::object());
  // Also fetched outside the transcript. Both books stored in this course are text, a .txt and a
  // .md, so whichever comes first suits the next step.
  const Json books = testing::http_get(port, "/api/courses/" + cid + "/resources").json()["resources"];
  t.post("rechapter, a text book", "/api/resources/" + books[0]["id"].get<std::string>() + "/rechapter", Json::object());
  t.post("rechapter, unknown book", "/api/resources/nosuch/rechapter", Json::object());

  // Fields over their limits, and an upload's body too long for any file it may hold,
  // refused before it is read.
  t.post("course create, API key too long", "/api/courses", Json{{"name", "长"}, {"apiKey", std::string(4097, 'k')}});
  t.post("model configuration, name too long", "/api/model-configs", Json{{"name", std::string(100001, 'n')}});
  t.post("course config, teaching mode too long", "/api/courses/" + cid + "/config",
         Json{{"teaching_mode", std::string(100001, 'm')}});
  // 252 letters and ".txt" make a name of 256 bytes; the type is one that is accepted elsewhere.
  t.post("upload, file name too long", "/api/courses/" + cid + "/resources",
         Json{{"filename", std::string(252, 'f') + ".txt"}, {"data", "YQ=="}});
  // Only the head is sent, with a valid token and a real course, so the declared length is what
  // gets it refused.
  t.raw("upload, body too long for any file", "POST /api/courses/" + cid + "/resources HTTP/1.1\r\n" + host +
                                                  testing::token_line() + "Content-Length: 88366673\r\n\r\n");
  t.post("tutor, message too long", "/api/courses/" + cid + "/chat", Json{{"message", std::string(100001, 'q')}});
  // A long session's messages a page at a time, the newest first.
  const HttpReply newest = t.get("session page, the newest two", "/api/sessions/" + sid + "/page?limit=2");
  // Message ids are plain integers, not 32-digit ones, so they stand in the transcript as they are
  // and must come out the same in every run.
  const std::string first_id = std::to_string(newest.json()["messages"][0]["id"].get<std::int64_t>());
  t.get("session page, the messages before", "/api/sessions/" + sid + "/page?before=" + first_id);
  t.get("session page, limit out of range", "/api/sessions/" + sid + "/page?limit=1001");
  t.get("session page, before not a count", "/api/sessions/" + sid + "/page?before=-3");
  t.get("session page, unknown", "/api/sessions/nosuch/page");

  const fs::path golden = golden_dir() / "transcript.txt";
  // Only the exact value "1" rewrites the file. The test then ends as skipped, not passed, because
  // nothing was compared.
  if (const char* update = std::getenv("TESSARO_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(golden, std::ios::binary) << t.text();
    GTEST_SKIP() << "rewrote " << golden;
  }
  const std::string want = read_file(golden);
  if (t.text() != want) {
    // The folder is kept on this path, since FAIL() returns before the removal at the end, so the
    // saved text can be compared with the recorded one.
    const fs::path got = scratch / "transcript.txt";
    std::ofstream(got, std::ios::binary) << t.text();
    // Counts the leading bytes that agree; if one text is the beginning of the other, this ends at
    // the shorter one's length.
    std::size_t at = 0;
    while (at < want.size() && at < t.text().size() && want[at] == t.text()[at]) ++at;
    // Goes back to the heading of the step that holds the difference. With the heading at 4700 and
    // the difference at 5000, the message quotes 500 bytes of the recorded text from 4700 on.
    // Before the first heading it quotes from the start.
    const std::size_t from = want.rfind("\n###", at);
    FAIL() << "the transcript differs from " << golden << " (got: " << got << ", diff them)\nfirst difference in:\n"
           << want.substr(from == std::string::npos ? 0 : from, at - (from == std::string::npos ? 0 : from) + 200);
  }
  // Reached only when the transcripts match.
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace tessaro::golden
