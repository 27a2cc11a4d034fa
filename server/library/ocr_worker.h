#pragma once
// OCR runs in processes of their own, started from this program, each reading one page
// at a time. Tesseract allocates and frees large buffers for every line; threads of one
// process share its page tables, so each fresh page and each unmapping of one worker
// stalled all the others, and 14 threads did the work of barely 10 processes. A page
// that crashes MuPDF or Tesseract now ends its worker, not the server.
//
// The worker's socket is fd 3 and the PDF (a memfd, mapped read-only) fd 4. It sends
// 'R' once the document and the models are loaded; then, for each request it reads (a
// 4-byte page number, 0-based, the band's top and bottom as 4-byte floats, shares of
// the page's height, and a 4-byte ReadAs; host order), 'P', the outcome byte (PageOutcome), a 4-byte
// length and the text of that band. It exits when the socket closes.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "server/library/ocr_engine.h"
#include "server/library/page_bands.h"
#include "server/library/upload_progress.h"

namespace tessaro::library {

// Set in the environment of a worker process.
inline constexpr const char* kOcrWorkerVariable = "TESSARO_OCR_WORKER";

// True in a process started as an OCR worker: its main calls ocr_worker_main() then.
bool is_ocr_worker_process();
// The worker's loop; returns its exit status.
int ocr_worker_main();

// The PDF being recognised, in a memfd the workers map.
class SharedPdf {
 public:
  // Throws std::runtime_error when the memfd cannot be made or written.
  explicit SharedPdf(std::string_view raw);
  ~SharedPdf();
  SharedPdf(const SharedPdf&) = delete;
  SharedPdf& operator=(const SharedPdf&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// What a worker said.
struct WorkerReply {
  enum Kind { ready, page, gone } kind = gone;  // gone: it died or spoke out of turn
  PageOutcome outcome = PageOutcome::kept;
  std::string text;
};

// One worker process, owned by the thread that started it.
class OcrWorker {
 public:
  // Starts a worker on `pdf` from `program` (the server's own, whose main calls
  // ocr_worker_main() in a worker process), reading with the language data of
  // `tessdata_dir`. Throws std::runtime_error when it cannot be started.
  OcrWorker(const SharedPdf& pdf, const std::string& program, const std::string& tessdata_dir);
  // Closes its socket, kills it when it has not ended within a second, and reaps it.
  ~OcrWorker();
  OcrWorker(const OcrWorker&) = delete;
  OcrWorker& operator=(const OcrWorker&) = delete;

  // The socket, to poll for a reply.
  int fd() const { return fd_; }
  // Asks for `band` of 0-based page `i`, read `as` told; false when the worker is gone.
  bool ask(int i, const PageBand& band, ReadAs as);
  // The next message, once fd() is readable.
  WorkerReply receive();
  // Ends it at once (a cancelled upload, a page far past its time).
  void kill();
  // Closes its socket, so that it ends while others are told to; the destructor then
  // only reaps it.
  void let_go();

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  bool killed_ = false;
};

}  // namespace tessaro::library
