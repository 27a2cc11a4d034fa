#include "server/library/ocr_worker.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/fd_io.h"
#include "server/library/cookie_deadline.h"
#include "server/library/ocr_engine.h"
#include "server/library/ocr_text.h"
#include "server/library/page_scan.h"

extern char** environ;

namespace tessaro::library {
namespace {

constexpr int kSocketFd = 3, kPdfFd = 4;

struct Request {
  std::int32_t page;
  float y0, y1;
  std::int32_t as;  // ReadAs
};
static_assert(sizeof(Request) == 16);
// No page's text comes near this; a longer length means the stream is not ours.
constexpr std::uint32_t kMaxReplyBytes = 64u << 20;

bool write_all(int fd, const void* data, std::size_t size) {
  return send_all(fd, std::string_view(static_cast<const char*>(data), size));
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Tesseract and its image library allocate and free buffers of megabytes for every
// line; above glibc's thresholds each would be a fresh mapping faulted in page by page.
// They come from the heap instead (32 MB is the most glibc takes), so pages are reused.
void keep_large_buffers() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

// One page of the scan drawn and read; `text` is set when it was recognised.
PageOutcome read_page(fz_context* ctx, fz_document* doc, int i, const PageBand& band, ReadAs as,
                      OcrEngine& engine, Deadlines& deadlines, std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kOcrPageLimit;
  fz_cookie cookie{};
  GreyPage grey{ctx, nullptr};
  {
    CookieDeadline limit(deadlines, cookie, std::chrono::duration_cast<std::chrono::milliseconds>(kOcrPageLimit));
    GreyPage drawn = draw_grey(ctx, doc, i, &cookie, band);
    std::swap(grey.pix, drawn.pix);
  }
  if (!grey.pix) return aborted(cookie) ? PageOutcome::skipped : PageOutcome::kept;
  std::optional<std::string> read = engine.read(grey.image(), deadline, as);
  if (!read) return PageOutcome::skipped;
  // Sent as read: the server tidies the bands of a page together (a quotation mark may
  // open in one band and close in the next).
  text = std::move(*read);
  return tidy_ocr_text(text).empty() ? PageOutcome::kept : PageOutcome::recognised;
}

// The PDF of fd 4, mapped; null when it cannot be.
std::string_view map_pdf() {
  struct stat st {};
  if (fstat(kPdfFd, &st) != 0 || st.st_size <= 0) return {};
  void* data = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, kPdfFd, 0);
  if (data == MAP_FAILED) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(st.st_size)};
}

// A copy of `fd` above the numbers the worker's are moved to, so that moving one cannot
// overwrite another.
int high_copy(int fd) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (copy < 0) throw std::runtime_error(std::string("fcntl: ") + std::strerror(errno));
  return copy;
}

std::vector<std::string> worker_environment(const std::string& tessdata_dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view kv = *e;
    if (kv.rfind("OMP_THREAD_LIMIT=", 0) == 0 || kv.rfind(std::string(kOcrWorkerVariable) + "=", 0) == 0 ||
        kv.rfind("TESSDATA_PREFIX=", 0) == 0)
      continue;
    env.emplace_back(kv);
  }
  // Tesseract would otherwise add threads of its own to a worker that has a core.
  env.emplace_back("OMP_THREAD_LIMIT=1");
  env.emplace_back(std::string(kOcrWorkerVariable) + "=1");
  // The worker reads with the server's language data, whatever the environment says.
  env.emplace_back("TESSDATA_PREFIX=" + tessdata_dir);
  return env;
}

}  // namespace

bool is_ocr_worker_process() {
  const char* v = std::getenv(kOcrWorkerVariable);
  return v && std::strcmp(v, "1") == 0;
}

int ocr_worker_main() {
#ifdef __linux__
  // Ends with the server, and holds none of its files or sockets.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  close_range(kPdfFd + 1, ~0U, 0);
#endif
  // The requests the server answers meanwhile go first.
  setpriority(PRIO_PROCESS, 0, 5);
  keep_large_buffers();
  const std::string_view raw = map_pdf();
  if (raw.empty()) return 3;
  PdfContext c;
  PdfDocument d(c.ctx);
  const std::optional<int> opened = open_pdf_bytes(c.ctx, raw, &d.doc);
  if (!opened) return 3;
  const int pages = *opened;
  std::optional<OcrEngine> engine;
  try {
    // Read once, at the worker's start: the server put its folder there.
    engine.emplace(tessdata_dir(std::getenv("TESSDATA_PREFIX")));
  } catch (const std::exception&) {
    return 3;
  }
  Deadlines deadlines;
  if (!write_all(kSocketFd, "R", 1)) return 1;
  for (;;) {
    Request asked{};
    // The server is done with this worker: nothing is left to free for anyone.
    if (!read_all(kSocketFd, &asked, sizeof asked)) std::_Exit(0);
    std::string text;
    PageOutcome outcome = PageOutcome::skipped;
    if (asked.page >= 0 && asked.page < pages && asked.y0 >= 0 && asked.y0 < asked.y1 && asked.y1 <= 1 &&
        asked.as >= static_cast<std::int32_t>(ReadAs::any) && asked.as <= static_cast<std::int32_t>(ReadAs::unknown)) {
      try {
        outcome = read_page(c.ctx, d.fz(), asked.page, PageBand{asked.y0, asked.y1, 1}, static_cast<ReadAs>(asked.as),
                            *engine, deadlines, text);
      } catch (const std::exception&) {
        outcome = PageOutcome::skipped;
      }
    }
    const char head[2] = {'P', static_cast<char>(outcome)};
    const auto size = static_cast<std::uint32_t>(text.size());
    if (!write_all(kSocketFd, head, sizeof head) || !write_all(kSocketFd, &size, sizeof size) ||
        !write_all(kSocketFd, text.data(), text.size()))
      std::_Exit(1);
  }
}

SharedPdf::SharedPdf(std::string_view raw) {
  fd_ = memfd_create("tessaro-ocr-pdf", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
  if (!tessaro::write_all(fd_, raw)) {
    const int saved = errno;
    ::close(fd_);
    throw std::runtime_error(std::string("memfd write: ") + std::strerror(saved));
  }
}

SharedPdf::~SharedPdf() { ::close(fd_); }

OcrWorker::OcrWorker(const SharedPdf& pdf, const std::string& program, const std::string& tessdata_dir) {
  std::string path = program;
  if (path.empty()) throw std::runtime_error("no program to start OCR workers from");
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  fd_ = pair[0];
  // A worker that stops halfway through a reply is taken for gone, not waited for.
  const timeval limit{5, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int child_socket = -1, child_pdf = -1;
  try {
    child_socket = high_copy(pair[1]);
    child_pdf = high_copy(pdf.fd());
  } catch (...) {
    ::close(pair[1]);
    if (child_socket >= 0) ::close(child_socket);
    ::close(fd_);
    throw;
  }
  ::close(pair[1]);

  std::vector<std::string> env = worker_environment(tessdata_dir);
  std::vector<char*> envp;
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child_socket, kSocketFd);
  posix_spawn_file_actions_adddup2(&actions, child_pdf, kPdfFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Not the server's blocked signals nor its handlers.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int failed = posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(child_socket);
  ::close(child_pdf);
  if (failed != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot start an OCR worker (" + path + "): " + std::strerror(failed));
  }
}

OcrWorker::~OcrWorker() {
  let_go();
  // An idle worker ends as soon as it sees the socket closed, in a few milliseconds.
  int status = 0;
  for (int waited = 0; !killed_ && waited < 1000; ++waited) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid_, SIGKILL);
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool OcrWorker::ask(int i, const PageBand& band, ReadAs as) {
  const Request request{i, static_cast<float>(band.y0), static_cast<float>(band.y1), static_cast<std::int32_t>(as)};
  return write_all(fd_, &request, sizeof request);
}

WorkerReply OcrWorker::receive() {
  WorkerReply reply;
  char kind = 0;
  if (!read_all(fd_, &kind, 1)) return reply;
  if (kind == 'R') {
    reply.kind = WorkerReply::ready;
    return reply;
  }
  unsigned char outcome = 0;
  std::uint32_t size = 0;
  if (kind != 'P' || !read_all(fd_, &outcome, 1) || outcome > static_cast<unsigned char>(PageOutcome::skipped) ||
      !read_all(fd_, &size, sizeof size) || size > kMaxReplyBytes)
    return reply;
  std::string text(size, '\0');
  if (!read_all(fd_, text.data(), size)) return reply;
  reply.kind = WorkerReply::page;
  reply.outcome = static_cast<PageOutcome>(outcome);
  reply.text = std::move(text);
  return reply;
}

void OcrWorker::let_go() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void OcrWorker::kill() {
  ::kill(pid_, SIGKILL);
  killed_ = true;
}

}  // namespace tessaro::library
