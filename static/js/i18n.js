// Interface texts in Chinese (the default) and English. The choice is kept in a
// cookie as well as in local storage: the desktop window gets a new port on every
// start, and local storage is kept per port while cookies are kept per host.

const KEY = 'tessaro_lang';
const listeners = [];

// key: [Chinese, English]; {0}, {1} are filled from the arguments of t().
const TEXTS = {
  'common.cancel': ['取消', 'Cancel'],
  'common.create': ['创建', 'Create'],
  'common.delete': ['删除', 'Delete'],
  'common.loading': ['加载中…', 'Loading…'],
  'common.loadMore': ['加载更多', 'Load more'],
  'common.save': ['保存', 'Save'],

  'nav.main': ['主导航', 'Main navigation'],
  'nav.courses': ['课程', 'Courses'],
  'nav.back': ['返回课程列表', 'Back to the courses'],
  'nav.courseTabs': ['课程页面', 'Course pages'],
  'lang.switch': ['切换界面语言', 'Switch the interface language'],

  'error.load': ['加载失败：', 'Could not load:'],
  'error.stats': ['统计数据暂不可用。', 'Statistics are not available right now.'],

  'courses.title': ['我的课程', 'My courses'],
  'courses.create': ['新建课程', 'New course'],
  'courses.created': ['课程已创建，请上传教材。', 'Course created. Upload a textbook next.'],
  'courses.import': ['导入课程包', 'Import a course bundle'],
  'courses.imported': ['已导入课程「{0}」，共 {1} 个片段。', 'Imported the course "{0}" with {1} chunks.'],
  'courses.importFailed': ['导入失败：{0}', 'Import failed: {0}'],
  'courses.none': ['还没有课程。点击“新建课程”开始。', 'No courses yet. Choose "New course" to begin.'],
  'courses.name': ['课程名称', 'Course name'],
  'courses.nameRequired': ['课程名不能为空', 'The course needs a name'],
  'courses.desc': ['课程简介', 'Description'],
  'courses.chunks': ['教材片段', 'Chunks'],
  'courses.open': ['进入学习', 'Open'],
  'courses.delete': ['删除课程', 'Delete course'],
  'courses.confirmDelete': ['确定删除课程「{0}」吗？教材、会话和练习记录都会被删除，且无法恢复。',
    'Delete the course "{0}"? Its textbooks, sessions and practice attempts are removed for good.'],
  'courses.deleted': ['已删除课程「{0}」。', 'Deleted the course "{0}".'],
  'courses.unnamed': ['（未命名课程）', '(unnamed course)'],
  'course.counts': ['{0} 份教材 · {1} 个片段 · {2} 个章节', 'Textbooks: {0} · chunks: {1} · chapters: {2}'],

  'dash.title': ['学习总览', 'Overview'],
  'dash.courses': ['课程数', 'Courses'],
  'dash.perCourse': ['各课程综合得分', 'Result score by course'],

  'tab.study': ['课堂学习', 'Study'],
  'tab.resources': ['教材', 'Textbooks'],
  'tab.practice': ['练习与复习', 'Practice & review'],
  'tab.stats': ['学习统计', 'Statistics'],
  'tab.history': ['历史记录', 'History'],
  'tab.settings': ['课程设置', 'Settings'],

  'mode.socratic': ['苏格拉底式引导', 'Socratic inquiry'],
  'mode.lecture': ['讲授（讲解 → 课堂练习 → 答疑）', 'Lecture (explain → classwork → Q&A)'],
  'mode.qa': ['答疑', 'Questions & answers'],
  'mode.tutor': ['课堂学习', 'Tutoring'],
  'phase.explain': ['讲解', 'Explain'],
  'phase.classwork': ['课堂练习', 'Classwork'],
  'phase.qa': ['答疑', 'Q&A'],

  'settings.provider': ['服务商', 'Provider'],
  'settings.baseUrl': ['Base URL', 'Base URL'],
  'settings.apiKey': ['API Key', 'API key'],
  'settings.keyKeep': ['留空则保持不变', 'Leave empty to keep it'],
  'settings.keyHidden': ['出于安全考虑，已保存的密钥不会回显。', 'For safety the saved key is never shown again.'],
  'settings.clearKey': ['清除已保存的 API Key', 'Clear the saved API key'],
  'settings.model': ['模型', 'Model'],
  'settings.temperature': ['温度', 'Temperature'],
  'settings.teachingMode': ['教学模式', 'Teaching mode'],
  'settings.saved': ['设置已保存。', 'Settings saved.'],
  'settings.historyBudget': ['发送给模型的对话上限（字）', 'Conversation sent to the model, at most (characters)'],
  'settings.historyBudgetHint': ['对话超过此长度后，每次只发送第一个问题和最近的几轮对话；完整记录仍保留。默认 24000，可填 2000 到 1000000。',
    'Beyond this length each turn sends only the first question and the latest exchanges; the full transcript is kept. Default 24000, from 2000 to 1000000.'],
  'settings.test': ['测试连接', 'Test connection'],
  'settings.testing': ['正在测试连接…', 'Testing the connection…'],
  'settings.testOk': ['连接成功，模型回复：{0}', 'Connected. The model replied: {0}'],

  'configs.title': ['已保存的模型配置', 'Saved model configurations'],
  'configs.hint': ['把当前填写的模型设置保存下来，以后可一键应用到任意课程。', 'Keep the model settings typed here and apply them to any course later.'],
  'configs.saveCurrent': ['保存当前设置为配置', 'Save current settings'],
  'configs.namePrompt': ['配置名称', 'Configuration name'],
  'configs.saved': ['配置已保存。', 'Configuration saved.'],
  'configs.empty': ['暂无保存的配置。', 'No saved configurations.'],
  'configs.apply': ['应用到本课程', 'Apply to this course'],
  'configs.applied': ['已应用配置「{0}」。', 'Applied the configuration "{0}".'],
  'configs.applySaved': ['使用已保存的配置', 'Use a saved configuration'],
  'configs.none': ['（不使用）', '(none)'],
  'configs.hasKey': ['含密钥', 'with key'],
  'configs.noKey': ['无密钥', 'no key'],
  'configs.confirmDelete': ['确定删除配置「{0}」吗？', 'Delete the configuration "{0}"?'],

  'res.books': ['教材列表', 'Textbooks'],
  'res.noBooks': ['还没有教材：请在下方上传。', 'No textbooks yet: upload one below.'],
  'res.pages': ['{0} 页', '{0} pages'],
  'res.chunks': ['{0} 个片段', '{0} chunks'],
  'res.noOriginal': ['未保存原文件', 'No original file'],
  'res.noOriginalHint': ['早先上传或从不含原文件的课程包导入：阅读时显示切分后的文本。',
    'Uploaded earlier or imported from a bundle without the files: the reader shows its indexed text.'],
  'res.open': ['阅读', 'Read'],
  'res.openLabel': ['在阅读器中打开「{0}」', 'Open "{0}" in the reader'],
  'res.deleteBook': ['删除教材', 'Delete textbook'],
  'res.deleteLabel': ['删除教材「{0}」', 'Delete the textbook "{0}"'],
  'res.confirmDeleteBook': ['确定删除教材「{0}」吗？它的片段和原文件都会被删除，且无法恢复。',
    'Delete the textbook "{0}"? Its chunks and its original file are removed for good.'],
  'res.bookDeleted': ['已删除教材「{0}」。', 'Deleted the textbook "{0}".'],
  'res.upload': ['上传教材', 'Upload textbooks'],
  'res.pick': ['选择文件', 'Choose files'],
  'res.drop': ['把 PDF / TXT / Markdown 文件拖到这里，可一次多个', 'Drop PDF, TXT or Markdown files here, several at once'],
  'res.dropLabel': ['上传教材文件', 'Upload textbook files'],
  'res.types': ['支持 .pdf .txt .md .markdown，单个文件不超过 60MB', '.pdf .txt .md .markdown, up to 60 MB each'],
  'res.waiting': ['等待上传…', 'Waiting…'],
  'res.reading': ['读取文件…', 'Reading the file…'],
  'res.uploading': ['上传中 {0}%', 'Uploading {0}%'],
  'res.indexing': ['正在切分并建立索引…', 'Indexing…'],
  'res.stored': ['完成：入库 {0} 个片段', 'Done: {0} chunks stored'],
  'res.badType': ['不支持的文件类型：.{0}', 'Unsupported file type: .{0}'],
  'res.tooBig': ['文件过大（>60MB），请拆分后上传', 'The file is larger than 60 MB; split it first'],
  'res.chapters': ['章节', 'Chapters'],
  'res.noChapters': ['还没有章节：请先上传教材。', 'No chapters yet: upload a textbook first.'],
  'res.bundle': ['课程包', 'Course bundle'],
  'res.bundleHint': ['课程包含课程设置（不含 API Key）和已切分的教材文本，可在另一台电脑导入。',
    'A bundle holds the course settings (without the API key) and the indexed textbook text, for another computer.'],
  'res.export': ['导出课程包', 'Export bundle'],
  'res.withBooks': ['导出时附带教材原文件（课程包会更大）', 'Include the original files (a larger bundle)'],

  'save.savedTo': ['已保存到：{0}', 'Saved to {0}'],
  'save.cancelled': ['已取消保存。', 'Saving was cancelled.'],
  'save.downloaded': ['已开始下载：{0}（在浏览器的下载文件夹中）', 'Downloading {0} (see the browser\'s downloads folder)'],

  'study.chapter': ['章节', 'Chapter'],
  'study.allChapters': ['全部章节', 'All chapters'],
  'study.phases': ['讲授阶段', 'Lecture phases'],
  'study.conversation': ['师生对话', 'Conversation'],
  'study.placeholder': ['输入你的问题或回答，Enter 发送，Shift+Enter 换行', 'Type a question or an answer; Enter sends, Shift+Enter adds a line'],
  'study.send': ['发送', 'Send'],
  'study.start': ['开始讲解', 'Start the lesson'],
  'study.stop': ['停止', 'Stop'],
  'study.stopped': ['（已停止；已收到的内容已保存）', '(Stopped; what arrived so far is kept)'],
  'study.cutOff': ['（连接意外中断）', '(The connection broke off)'],
  'study.empty': ['（模型没有返回内容）', '(The model sent no text)'],
  'study.newSession': ['新会话', 'New session'],
  'study.session': ['会话 {0}', 'Session {0}'],
  'study.noSession': ['新会话（发送后创建）', 'New session (created on the first turn)'],
  'study.noBook': ['这门课程还没有教材，老师将在没有教材的情况下讲解。可在“教材”页上传。',
    'This course has no textbook yet; the tutor teaches without one. Upload one on the Textbooks page.'],
  'study.windowNote': ['较早的 {0} 条消息不再发送给模型，以控制长度；完整记录仍保留。',
    'The {0} older messages are no longer sent to the model, to keep each turn short; the full transcript is kept.'],
  'study.you': ['我', 'Me'],
  'study.tutor': ['老师', 'Tutor'],

  'practice.generate': ['出一道题', 'New question'],
  'practice.review': ['复习薄弱章节', 'Review my weakest chapter'],
  'practice.thinking': ['正在出题…', 'Writing a question…'],
  'practice.grading': ['正在批改…', 'Grading…'],
  'practice.question': ['题目', 'Question'],
  'practice.answer': ['我的作答', 'My answer'],
  'practice.answerHint': ['写下你的答案', 'Write your answer'],
  'practice.submit': ['提交批改', 'Submit'],
  'practice.score': ['得分', 'Score'],
  'practice.feedback': ['批改意见', 'Feedback'],
  'practice.attempts': ['作答记录', 'Attempts'],
  'practice.none': ['还没有作答记录。', 'No attempts yet.'],
  'practice.weak': ['针对薄弱章节：{0}', 'Aimed at your weakest chapter: {0}'],
  'practice.noWeak': ['还没有可用的作答记录，本题面向整门课程。', 'No graded attempts yet, so this question covers the whole course.'],

  'stats.result': ['综合得分', 'Result score'],
  'stats.resultHint': ['练习均分 50% + 覆盖率 30% + 投入度 20%', '50% practice average + 30% coverage + 20% engagement'],
  'stats.avg': ['练习均分', 'Average score'],
  'stats.coverage': ['章节覆盖率', 'Coverage'],
  'stats.coverageOf': ['共 {0} 个章节', 'of {0} chapters'],
  'stats.engagement': ['投入度', 'Engagement'],
  'stats.practice': ['练习次数', 'Attempts'],
  'stats.sessions': ['学习会话', 'Sessions'],
  'stats.messages': ['对话消息', 'Messages'],
  'stats.mastery': ['章节掌握度', 'Chapter mastery'],
  'stats.trend': ['每日得分趋势', 'Score by day'],

  'history.sessions': ['学习会话', 'Sessions'],
  'history.none': ['还没有学习会话。', 'No sessions yet.'],
  'history.pick': ['选择左侧的会话查看对话记录。', 'Pick a session to read its transcript.'],
  'history.transcript': ['对话记录', 'Transcript'],
  'history.untitled': ['（无标题）', '(untitled)'],
  'history.export': ['导出 Markdown', 'Export Markdown'],
  'history.continue': ['继续这次学习', 'Continue this session'],
  'history.noMessages': ['这个会话没有消息。', 'This session has no messages.'],

  'cite.open': ['打开「{0}」{1}', 'Open "{0}" at {1}'],
  'cite.hint': ['点击在阅读器中打开', 'Click to open it in the reader'],
  'cite.noExcerpt': ['（没有摘录）', '(no excerpt)'],

  'reader.title': ['阅读器', 'Reader'],
  'reader.page': ['教材页面', 'Book page'],
  'reader.close': ['关闭阅读器', 'Close the reader'],
  'reader.prev': ['上一页', 'Previous page'],
  'reader.next': ['下一页', 'Next page'],
  'reader.goto': ['转到页码（印刷页码或第几页），回车确认', 'Go to a page (printed label or number), then Enter'],
  'reader.of': ['/ {0}', 'of {0}'],
  'reader.count': ['（{0} / {1}）', '({0} of {1})'],
  'reader.zoomIn': ['放大', 'Zoom in'],
  'reader.zoomOut': ['缩小', 'Zoom out'],
  'reader.fit': ['适合宽度', 'Fit the width'],
  'reader.toc': ['目录', 'Contents'],
  'reader.noToc': ['这本教材没有章节信息。', 'This book has no chapters.'],
  'reader.noPage': ['没有这一页：{0}', 'There is no page "{0}"'],
  'reader.status': ['第 {0} 页 · {1} / {2}', 'Page {0} · {1} of {2}'],
  'reader.statusPlain': ['第 {0} / {1} 页', 'Page {0} of {1}'],
  'reader.pageN': ['第 {0} 页', 'page {0}'],
  'reader.loading': ['正在打开…', 'Opening…'],
  'reader.notFound': ['引用的段落未在此页找到', 'the cited passage was not found on this page'],
  'reader.textMode': ['这本教材没有保存原文件，显示的是切分后的文本。', 'No original file is kept for this book: its indexed text is shown.'],
  'reader.textBook': ['文本教材按切分后的片段显示。', 'A text book is shown as its indexed chunks.'],
  'reader.noText': ['这本教材没有可显示的文本。', 'This book has no text to show.'],
  'reader.timeout': ['绘制页面超时，请稍后重试。', 'Drawing the page took too long; try again shortly.'],
  'reader.resize': ['调整阅读器宽度', 'Resize the reader'],

  'search.label': ['搜索教材', 'Search the textbooks'],
  'search.placeholder': ['搜索教材内容…', 'Search the textbooks…'],
  'search.count': ['找到 {0} 条', '{0} hits'],
  'search.none': ['没有找到“{0}”。', 'Nothing found for "{0}".'],
  'search.failed': ['搜索失败：{0}', 'Search failed: {0}'],
  'search.page': ['第 {0} 页', 'p. {0}'],
  // Failures explained (errors_explained.js) and the stored key's status.
  'err.details': ['详情', 'Details'],
  'err.action.settings': ['打开课程设置', 'Open the course settings'],
  'err.action.retry': ['重试', 'Try again'],
  'err.action.regenerate': ['重新回答', 'Answer again'],
  'err.other.title': ['出错了', 'Something went wrong'],
  'err.key.title': ['API Key 被拒绝', 'The API key was rejected'],
  'err.key.text': ['模型服务不接受这个 API Key：可能填错了、已过期或没有权限。请在课程设置中重新填写。',
    'The model service does not accept this API key: it may be mistyped, expired or without access. Enter it again in the course settings.'],
  'err.rate.title': ['请求太频繁', 'Too many requests'],
  'err.rate.text': ['模型服务暂时限制了请求次数。请等一分钟左右再试。', 'The model service is limiting requests for now. Wait a minute or so, then try again.'],
  'err.unconfigured.title': ['还没有设置模型', 'No model is set up yet'],
  'err.unconfigured.text': ['请在课程设置中填写 Base URL、API Key 和模型。', 'Fill in the base URL, API key and model in the course settings.'],
  'err.badUrl.title': ['服务地址格式不对', 'The service address is malformed'],
  'err.badUrl.text': ['Base URL 需以 http:// 或 https:// 开头，例如 https://example.com/v1。', 'The base URL must start with http:// or https://, for example https://example.com/v1.'],
  'err.timeout.title': ['模型服务没有回应', 'The model service did not answer'],
  'err.timeout.text': ['等了很久仍没有收到 {0} 的回应。服务可能正忙，稍后重试；如果一直这样，请检查地址。',
    'No answer from {0} for a long time. The service may be busy: try again later, and check the address if it keeps happening.'],
  'err.unreachable.title': ['连不上模型服务', 'Cannot reach the model service'],
  'err.unreachable.text': ['无法连接 {0}。请确认该服务已经启动、地址和端口无误，或在课程设置中修改地址。',
    'Could not connect to {0}. Check that the service is running and the address and port are right, or change the address in the course settings.'],
  'err.unreachable.textNoAddress': ['无法连接模型服务。请确认该服务已经启动、地址和端口无误，或在课程设置中修改地址。',
    'Could not connect to the model service. Check that it is running and the address and port are right, or change the address in the course settings.'],
  'err.cut.title': ['回答中途断了', 'The answer broke off'],
  'err.cut.text': ['与模型服务的连接在回答途中中断，已收到的部分保留在上面。可以让老师重新回答。',
    'The connection to the model service broke off mid-answer; what arrived is kept above. You can ask for the answer again.'],
  'err.garbled.title': ['模型的回复无法读取', 'The model\'s reply could not be read'],
  'err.garbled.text': ['收到的不是预期的格式：可能地址指向了别的网页（例如代理的登录页），或模型没有按要求作答。请重试，或检查课程设置中的地址和模型。',
    'The reply was not in the expected form: the address may lead to another page (such as a proxy login), or the model did not answer as asked. Try again, or check the address and model in the course settings.'],
  'err.pdf.title': ['这个 PDF 无法读取', 'This PDF cannot be read'],
  'err.pdf.text': ['文件可能已损坏、加密，或并不是真正的 PDF。可以先用 PDF 阅读器打开并“打印为 PDF”另存一份，或导出为 TXT 后再上传。',
    'The file may be damaged, encrypted or not really a PDF. Open it in a PDF reader and "print to PDF" a new copy, or export it as TXT, then upload that.'],
  'err.noText.title': ['没有读出文字', 'No text could be read'],
  'err.noText.text': ['这可能是扫描版（图片型）PDF，或文件为空。请先做文字识别（OCR），或上传含文字的版本。',
    'This may be a scanned (image-only) PDF or an empty file. Run text recognition (OCR) first, or upload a version with text.'],
  'err.tooBig.title': ['文件太大', 'The file is too large'],
  'err.tooBig.text': ['每个文件最大 60MB。请按章节拆分后分别上传。', 'Each file may be at most 60 MB. Split it by chapter and upload the parts.'],
  'err.badType.title': ['不支持这种文件', 'This kind of file is not supported'],
  'err.badType.text': ['可以上传 PDF、TXT 和 Markdown（.md）文件。', 'You can upload PDF, TXT and Markdown (.md) files.'],
  'err.disk.title': ['磁盘空间不足', 'The disk is full'],
  'err.disk.text': ['请清理磁盘空间后重试。', 'Free some disk space, then try again.'],
  'err.notFound.title': ['找不到模型服务的接口', 'The model service\'s endpoint was not found'],
  'err.notFound.text': ['该地址上没有对话接口。请检查 Base URL（通常以 /v1 结尾）和模型名。',
    'There is no chat endpoint at this address. Check the base URL (it usually ends in /v1) and the model name.'],
  'err.serviceDown.title': ['模型服务出错了', 'The model service failed'],
  'err.serviceDown.text': ['模型服务暂时出了问题，与本应用无关。请稍后重试。', 'The model service has a problem of its own right now. Try again later.'],
  'err.offline.title': ['本地服务没有回应', 'The local server does not answer'],
  'err.offline.text': ['Tessaro 的本地服务可能已停止。请重试，或重新打开应用。', 'Tessaro\'s local server may have stopped. Try again, or reopen the app.'],
  'settings.keyStored': ['已保存 API Key', 'An API key is saved'],
  'settings.keyNotStored': ['未保存 API Key', 'No API key is saved'],
  // Practice that keeps its work, and chapter mastery grouped by book.
  'practice.next': ['下一题', 'Next question'],
  'practice.confirmDiscard': ['已写的答案还没有提交，出新题会丢掉它。继续吗？', 'Your answer has not been submitted; a new question throws it away. Go on?'],
  'practice.discard': ['丢弃并出新题', 'Discard and continue'],
  'stats.engagementHint': ['对话消息 ×2 + 学习会话 ×5，上限 100', '2 × messages + 5 × sessions, up to 100'],
  'stats.otherGroup': ['其他', 'Other'],
  'stats.noBook': ['未归属书籍', 'No book'],
  'stats.practised': ['已练习 {0} / {1} 章', '{0} of {1} chapters practised'],
  'stats.showAll': ['显示全部（另有 {0} 章未练习）', 'Show all ({0} more not practised)'],
  'stats.hideUnpractised': ['只看已练习', 'Practised only'],
  'stats.chapterN': ['第 {0} 章', 'Chapter {0}'],
  'stats.noPractice': ['未练习', 'Not practised'],
  'stats.times': ['{0} 次', '{0}×'],
  // Naming, deleting and searching sessions.
  'history.rename': ['重命名会话', 'Rename the session'],
  'history.renamed': ['会话已重命名。', 'Session renamed.'],
  'history.titleRequired': ['标题不能为空', 'The title cannot be empty'],
  'history.delete': ['删除会话', 'Delete session'],
  'history.confirmDelete': ['删除会话「{0}」及其全部消息？练习成绩会保留。', 'Delete the session "{0}" and all its messages? Practice scores are kept.'],
  'history.deleted': ['会话已删除。', 'Session deleted.'],
  'history.search': ['搜索会话标题和消息', 'Search titles and messages'],
  'history.noHits': ['没有找到包含「{0}」的会话。', 'No session contains "{0}".'],
  'courses.importedOn': ['导入于 {0}', 'Imported {0}'],
  'courses.importedHint': ['从课程包导入；重命名后不再显示', 'Imported from a bundle; shown until you rename the course'],
  // Study: copy buttons.
  'copy.copy': ['复制', 'Copy'],
  'copy.done': ['已复制', 'Copied'],
  'copy.failed': ['无法复制', 'Could not copy'],
  'copy.answer': ['复制这条回答', 'Copy this answer'],
  'copy.code': ['复制代码', 'Copy the code'],
  // Study: the mark of a new lecture phase.
  'study.phaseStarted': ['进入 {0}', 'Now: {0}'],
  // Upload progress of scanned books (pages read by OCR) and cancelling an upload.
  'res.readingPages': ['正在读取页面 {0}/{1}', 'Reading pages {0}/{1}'],
  'res.recognising': ['正在识别扫描页 {0}/{1}', 'Recognising scanned pages {0}/{1}'],
  'res.timeLeft': ['约剩 {0}', 'about {0} left'],
  'res.seconds': ['{0} 秒', '{0} s'],
  'res.minutes': ['{0} 分钟', '{0} min'],
  'res.recognised': ['已识别 {0} 页', 'recognised: {0}'],
  'res.skippedPages': ['{0} 页超时跳过', 'skipped (too slow): {0}'],
  'res.cancel': ['取消上传', 'Cancel upload'],
  'res.cancelLabel': ['取消上传「{0}」', 'Cancel the upload of "{0}"'],
  'res.cancelling': ['正在取消…', 'Cancelling…'],
  'res.cancelled': ['已取消：未入库', 'Cancelled: nothing stored'],
};

function readStored() {
  const m = document.cookie.match(/(?:^|;\s*)tessaro_lang=(zh|en)\b/);
  if (m) return m[1];
  try {
    const v = localStorage.getItem(KEY);
    if (v === 'zh' || v === 'en') return v;
  } catch {
    // Storage may be switched off; the cookie is enough.
  }
  return 'zh';
}

let lang = readStored();

// 'zh' or 'en': the tag sent as `lang` with every teaching request.
export const getLang = () => lang;

export function setLang(next) {
  if (next !== 'zh' && next !== 'en') return;
  lang = next;
  document.cookie = `${KEY}=${next}; path=/; max-age=${60 * 60 * 24 * 3650}; SameSite=Strict`;
  try {
    localStorage.setItem(KEY, next);
  } catch {
    // See readStored.
  }
  document.documentElement.lang = next === 'en' ? 'en' : 'zh-CN';
  for (const fn of listeners) fn(next);
}

export const onLangChange = (fn) => listeners.push(fn);

export const has = (key) => Object.prototype.hasOwnProperty.call(TEXTS, key);

export function t(key, ...args) {
  const pair = TEXTS[key];
  if (!pair) return key;
  const s = pair[lang === 'en' ? 1 : 0];
  return args.length ? s.replace(/\{(\d)\}/g, (_, i) => String(args[Number(i)] ?? '')) : s;
}
