// Translations of the page and of the server's messages, and the functions that
// apply them. Keys are the English texts exactly as the page or the server writes them.
'use strict';

var LANGS = {
  en: ['EN', 'English'],
  zh: ['中文', '中文'],
  ms: ['BM', 'Bahasa Melayu']
};

// English text → [Chinese, Malay].
var WORDS = {
  "Quillomar by Ovenbird Studio": ["Quillomar by Ovenbird Studio", "Quillomar by Ovenbird Studio"],
  "by Ovenbird Studio": ["by Ovenbird Studio", "oleh Ovenbird Studio"],
  "Starting…": ["正在启动…", "Sedang bermula…"],
  "Quit": ["退出", "Keluar"],
  "Stop Quillomar completely": ["完全关闭 Quillomar", "Hentikan Quillomar sepenuhnya"],
  "Language": ["语言", "Bahasa"],
  "Send": ["发送", "Hantar"],
  "Contacts": ["联系人", "Kenalan"],
  "Inbox": ["收件箱", "Peti Masuk"],
  "Reports": ["报告", "Laporan"],
  "Accounts": ["账号", "Akaun"],
  "Settings": ["设置", "Tetapan"],
  "Need help? Read the": ["需要帮助？请阅读", "Perlukan bantuan? Baca"],
  "guide": ["使用指南", "panduan"],
  ", or contact Ovenbird Studio.": ["，或联系 Ovenbird Studio。", ", atau hubungi Ovenbird Studio."],
  "Need help? Read the <a class=\"guide\" href=\"/guide.html\">guide</a>, or contact Ovenbird Studio.": ["需要帮助？请阅读<a class=\"guide\" href=\"/guide.html\">使用指南</a>，或联系 Ovenbird Studio。", "Perlukan bantuan? Baca <a class=\"guide\" href=\"/guide.html\">panduan</a>, atau hubungi Ovenbird Studio."],
  "Cancel": ["取消", "Batal"],
  "OK": ["确定", "OK"],
  "No answer from the server. Check the connection and try again.": ["服务器没有回应。请检查连接后重试。", "Tiada jawapan daripada pelayan. Semak sambungan dan cuba lagi."],
  "Quillomar is not running. Start it again.": ["Quillomar 没有在运行。请重新启动它。", "Quillomar tidak berjalan. Mulakannya semula."],
  "Something went wrong": ["出了点问题", "Ada sesuatu yang tidak kena"],
  "under a minute": ["不到一分钟", "kurang daripada seminit"],
  "about {n} days": ["大约 {n} 天", "kira-kira {n} hari"],
  "about {h} h {m} min": ["大约 {h} 小时 {m} 分钟", "kira-kira {h} jam {m} min"],
  "about {h} h": ["大约 {h} 小时", "kira-kira {h} jam"],
  "about {n} min": ["大约 {n} 分钟", "kira-kira {n} min"],
  "Go to Send": ["前往“发送”", "Pergi ke Hantar"],
  "Go to Settings": ["前往“设置”", "Pergi ke Tetapan"],
  "Go to Accounts": ["前往“账号”", "Pergi ke Akaun"],
  "Message Ovenbird Studio on WhatsApp": ["在 WhatsApp 上联系 Ovenbird Studio", "Hantar mesej kepada Ovenbird Studio di WhatsApp"],
  "Cut": ["剪切", "Potong"],
  "Copy": ["复制", "Salin"],
  "Paste": ["粘贴", "Tampal"],
  "Select all": ["全选", "Pilih semua"],
  "Use Ctrl+V to paste.": ["请按 Ctrl+V 粘贴。", "Gunakan Ctrl+V untuk menampal."],
  "Opening the new window…": ["正在打开新窗口…", "Membuka tetingkap baharu…"],
  "Quillomar is reopening its window for the new version. This takes a few seconds.": ["Quillomar 正在为新版本重新打开窗口，需要几秒钟。", "Quillomar sedang membuka semula tetingkapnya untuk versi baharu. Ini mengambil masa beberapa saat."],
  "Quillomar has stopped": ["Quillomar 已停止", "Quillomar telah berhenti"],
  "Close this window and start Quillomar again to continue. Your contacts and campaigns are kept.": ["请关闭此窗口，然后重新启动 Quillomar 继续使用。您的联系人和群发活动都会保留。", "Tutup tetingkap ini dan mulakan Quillomar semula untuk meneruskan. Kenalan dan kempen anda disimpan."],
  "Stop Quillomar?": ["要关闭 Quillomar 吗？", "Hentikan Quillomar?"],
  "Your contacts and campaigns are kept. Unsent messages stay in the queue and continue the next time you open the app.": ["您的联系人和群发活动都会保留。未发送的消息会留在队列中，下次打开程序时继续发送。", "Kenalan dan kempen anda disimpan. Mesej yang belum dihantar kekal dalam baris gilir dan diteruskan apabila anda membuka aplikasi ini lagi."],
  "You can close this window. Start Quillomar again to continue.": ["您可以关闭此窗口。重新启动 Quillomar 即可继续。", "Anda boleh menutup tetingkap ini. Mulakan Quillomar semula untuk meneruskan."],
  "{n} per minute": ["每分钟 {n} 条", "{n} seminit"],
  "{n} numbers": ["{n} 个号码", "{n} nombor"],
  "App is not running": ["程序未运行", "Aplikasi tidak berjalan"],
  "Starting up…": ["正在启动…", "Sedang dimulakan…"],
  "Connecting…": ["正在连接…", "Menyambung…"],
  "Connecting to WhatsApp…": ["正在连接 WhatsApp…", "Menyambung ke WhatsApp…"],
  "Connected": ["已连接", "Bersambung"],
  "Your number is linked and ready to send.": ["您的号码已关联，可以发送了。", "Nombor anda telah dipautkan dan sedia untuk menghantar."],
  "Not linked yet": ["尚未关联", "Belum dipautkan"],
  "Link your WhatsApp number to start sending:": ["关联您的 WhatsApp 号码即可开始发送：", "Pautkan nombor WhatsApp anda untuk mula menghantar:"],
  "Reconnecting…": ["正在重新连接…", "Menyambung semula…"],
  "Connection lost. Trying again automatically…": ["连接已断开，正在自动重试…", "Sambungan terputus. Mencuba semula secara automatik…"],
  "Connection problem": ["连接出现问题", "Masalah sambungan"],
  "Could not reach WhatsApp. Check your internet connection; trying again automatically…": ["无法连接 WhatsApp。请检查您的网络连接；正在自动重试…", "Tidak dapat menghubungi WhatsApp. Semak sambungan internet anda; mencuba semula secara automatik…"],
  "Restricted by WhatsApp": ["被 WhatsApp 限制", "Disekat sementara oleh WhatsApp"],
  "Update needed": ["需要更新", "Perlu dikemas kini"],
  "WhatsApp no longer accepts this version of Quillomar. Update the app (Settings → Check for updates) to reconnect.": ["WhatsApp 已不再接受此版本的 Quillomar。请更新程序（设置 → 检查更新）后重新连接。", "WhatsApp tidak lagi menerima versi Quillomar ini. Kemas kini aplikasi (Tetapan → Semak kemas kini) untuk menyambung semula."],
  "My Number {n}": ["我的号码 {n}", "Nombor Saya {n}"],
  "{label} (removed)": ["{label}（已移除）", "{label} (dibuang)"],
  "Number {n}": ["号码 {n}", "Nombor {n}"],
  "20 per minute (fastest)": ["每分钟 20 条（最快）", "20 seminit (paling laju)"],
  "10 per minute": ["每分钟 10 条", "10 seminit"],
  "6 per minute": ["每分钟 6 条", "6 seminit"],
  "3 per minute": ["每分钟 3 条", "3 seminit"],
  "2 per minute": ["每分钟 2 条", "2 seminit"],
  "1 per minute": ["每分钟 1 条", "1 seminit"],
  "1 every 2 minutes": ["每 2 分钟 1 条", "1 setiap 2 minit"],
  "1 every 3 minutes": ["每 3 分钟 1 条", "1 setiap 3 minit"],
  "1 every 5 minutes": ["每 5 分钟 1 条", "1 setiap 5 minit"],
  "1 every 10 minutes": ["每 10 分钟 1 条", "1 setiap 10 minit"],
  "1 every 30 minutes": ["每 30 分钟 1 条", "1 setiap 30 minit"],
  "1 every 60 minutes (slowest)": ["每 60 分钟 1 条（最慢）", "1 setiap 60 minit (paling perlahan)"],
  "1 every {n} minutes": ["每 {n} 分钟 1 条", "1 setiap {n} minit"],
  "Built-in variable-interval pacing varies message timing; the selected speed remains the minimum interval.": ["内置的变间隔节奏会让发送时间有所变化；所选速度始终是最短间隔。", "Rentak selang berubah-ubah terbina dalam mengubah masa penghantaran mesej; kelajuan yang dipilih kekal sebagai selang minimum."],
  "{ready} of {all}<span class=\"hide-sm\"> numbers</span> connected": ["{all}<span class=\"hide-sm\"> 个号码</span>中 {ready} 个已连接", "{ready} daripada {all}<span class=\"hide-sm\"> nombor</span> bersambung"],
  "Step 1: link your WhatsApp number. Scan the QR code below with your phone.": ["第 1 步：关联您的 WhatsApp 号码。用手机扫描下方的二维码。", "Langkah 1: pautkan nombor WhatsApp anda. Imbas kod QR di bawah dengan telefon anda."],
  "Step 1: link your WhatsApp number.": ["第 1 步：关联您的 WhatsApp 号码。", "Langkah 1: pautkan nombor WhatsApp anda."],
  "Show QR code": ["显示二维码", "Tunjukkan kod QR"],
  "Next step: add the people you want to message, below.": ["下一步：在下方添加您要发消息的人。", "Langkah seterusnya: tambah orang yang ingin anda hantar mesej, di bawah."],
  "Next step: add the people you want to message.": ["下一步：添加您要发消息的人。", "Langkah seterusnya: tambah orang yang ingin anda hantar mesej."],
  "Add contacts": ["添加联系人", "Tambah kenalan"],
  "The WhatsApp numbers linked to this copy of Quillomar. Each campaign is sent from one number, which you choose on the Send tab. Contacts, tags, templates and opt-outs are shared; Inbox and Reports can be shown per number.": ["这里是关联到本 Quillomar 的 WhatsApp 号码。每个群发活动从一个号码发出，在“发送”页选择。联系人、标签、模板和退订名单是共用的；收件箱和报告可以按号码查看。", "Nombor WhatsApp yang dipautkan kepada salinan Quillomar ini. Setiap kempen dihantar daripada satu nombor, yang anda pilih di tab Hantar. Kenalan, tag, templat dan senarai tarik diri dikongsi; Peti Masuk dan Laporan boleh ditunjukkan mengikut nombor."],
  "Open WhatsApp on the phone with this number.": ["在使用此号码的手机上打开 WhatsApp。", "Buka WhatsApp pada telefon yang menggunakan nombor ini."],
  "Go to <b>Settings → Linked devices → Link a device</b>.": ["进入<b>设置 → 已关联的设备 → 关联新设备</b>。", "Pergi ke <b>Tetapan → Peranti terpaut → Pautkan peranti</b>."],
  "Point the phone at this code.": ["将手机对准此二维码。", "Halakan telefon ke kod ini."],
  "QR code to link {label}": ["用于关联 {label} 的二维码", "Kod QR untuk memautkan {label}"],
  "Rename": ["重命名", "Tukar nama"],
  "Unlink this number": ["取消关联此号码", "Nyahpaut nombor ini"],
  "Log this phone out, to scan again or link a different phone": ["让这部手机退出登录，以便重新扫码或关联另一部手机", "Log keluar telefon ini, untuk mengimbas semula atau memautkan telefon lain"],
  "Remove": ["移除", "Buang"],
  "Unlink it and take it off this list": ["取消关联并从列表中移除", "Nyahpautkannya dan keluarkan daripada senarai ini"],
  "WhatsApp has temporarily restricted this number until {until}, because {reason}.": ["WhatsApp 已暂时限制此号码，直到 {until}，原因是{reason}。", "WhatsApp telah menyekat nombor ini buat sementara sehingga {until}, kerana {reason}."],
  "WhatsApp has temporarily restricted this number until {until}.": ["WhatsApp 已暂时限制此号码，直到 {until}。", "WhatsApp telah menyekat nombor ini buat sementara sehingga {until}."],
  "WhatsApp has temporarily restricted this number, because {reason}.": ["WhatsApp 已暂时限制此号码，原因是{reason}。", "WhatsApp telah menyekat nombor ini buat sementara, kerana {reason}."],
  "WhatsApp has temporarily restricted this number.": ["WhatsApp 已暂时限制此号码。", "WhatsApp telah menyekat nombor ini buat sementara."],
  "Quillomar will not send from it or reconnect it until then, and its campaigns wait. When it is back, send to fewer people at a slower speed.": ["在此之前，Quillomar 不会用它发送，也不会重新连接它，它的群发活动会等待。恢复后，请以更慢的速度发给更少的人。", "Sehingga itu Quillomar tidak akan menghantar daripadanya atau menyambungnya semula, dan kempennya menunggu. Apabila ia pulih, hantar kepada lebih sedikit orang pada kelajuan yang lebih perlahan."],
  "Add a number": ["添加号码", "Tambah nombor"],
  "Quillomar links {n} numbers at most.": ["Quillomar 最多可关联 {n} 个号码。", "Quillomar memautkan paling banyak {n} nombor."],
  "{used} of {limit} numbers used.": ["已使用 {used} / {limit} 个号码。", "{used} daripada {limit} nombor digunakan."],
  "Give it a name you will recognise, e.g. the business it belongs to. A QR code to link it comes next.": ["给它起一个您认得出的名字，例如它所属的店铺。接下来会显示用于关联的二维码。", "Beri nama yang anda kenali, cth. perniagaan pemiliknya. Kod QR untuk memautkannya akan dipaparkan seterusnya."],
  "e.g. Shop B": ["例如：B 店", "cth. Kedai B"],
  "Add": ["添加", "Tambah"],
  "Rename this number": ["重命名此号码", "Tukar nama nombor ini"],
  "Save": ["保存", "Simpan"],
  "Unlink {label}?": ["要取消关联 {label} 吗？", "Nyahpaut {label}?"],
  "<p>Its campaigns wait in the queue until you scan a QR code for it again. If you then link a <b>different</b> phone number, its unfinished campaigns are paused, so nothing goes out from the new number unless you press Resume.</p>": ["<p>它的群发活动会在队列中等待，直到您再次为它扫描二维码。如果之后关联的是<b>另一个</b>手机号码，未完成的群发活动会被暂停，除非您按“继续”，否则新号码不会发出任何消息。</p>", "<p>Kempennya menunggu dalam baris gilir sehingga anda mengimbas kod QR untuknya semula. Jika anda kemudian memautkan nombor telefon yang <b>berbeza</b>, kempen yang belum selesai akan dijeda, jadi tiada apa yang dihantar daripada nombor baharu melainkan anda menekan Sambung.</p>"],
  "Unlink": ["取消关联", "Nyahpaut"],
  "Remove {label}?": ["要移除 {label} 吗？", "Buang {label}?"],
  "<p>The number is unlinked and taken off this list. Its past campaigns and messages stay in Reports and Inbox.</p>": ["<p>该号码会被取消关联并从列表中移除。它以前的群发活动和消息仍保留在报告和收件箱中。</p>", "<p>Nombor ini akan dinyahpaut dan dikeluarkan daripada senarai. Kempen dan mesej lamanya kekal dalam Laporan dan Peti Masuk.</p>"],
  "Start from a saved template": ["从已保存的模板开始", "Mulakan daripada templat yang disimpan"],
  "(optional)": ["（可选）", "(pilihan)"],
  "— none —": ["— 无 —", "— tiada —"],
  "Delete template": ["删除模板", "Padam templat"],
  "Campaign name": ["群发活动名称", "Nama kempen"],
  "(only you see this)": ["（只有您能看到）", "(hanya anda yang nampak)"],
  "e.g. December promo": ["例如：十二月促销", "cth. Promosi Disember"],
  "Message": ["消息", "Mesej"],
  "Hi {name}, …": ["{name} 您好，…", "Hai {name}, …"],
  "({n} characters)": ["（{n} 个字符）", "({n} aksara)"],
  "Insert:": ["插入：", "Sisip:"],
  "{vars} is not a column in your contacts, so it will be sent exactly as written.": ["{vars} 不是联系人中的列，因此会按原样发送。", "{vars} bukan lajur dalam kenalan anda, jadi ia akan dihantar tepat seperti yang ditulis."],
  "Send from": ["发送号码", "Hantar daripada"],
  "(your WhatsApp number for this campaign)": ["（此群发活动使用的 WhatsApp 号码）", "(nombor WhatsApp anda untuk kempen ini)"],
  "— choose a number —": ["— 选择号码 —", "— pilih nombor —"],
  "Send to": ["发送给", "Hantar kepada"],
  "(pick tags, or leave on Everyone)": ["（选择标签，或保持“所有人”）", "(pilih tag, atau biarkan pada Semua orang)"],
  "Everyone": ["所有人", "Semua orang"],
  "Tag contacts in the Contacts tab to send to some of them.": ["在“联系人”页给联系人加标签，即可只发给其中一部分人。", "Tag kenalan di tab Kenalan untuk menghantar kepada sebahagian daripada mereka."],
  "Speed": ["速度", "Kelajuan"],
  "(slower is safer for a new number)": ["（新号码越慢越安全）", "(lebih perlahan lebih selamat untuk nombor baharu)"],
  "{n} message at {speed} takes {time}.": ["{n} 条消息，按{speed}，需要{time}。", "{n} mesej pada kadar {speed} mengambil masa {time}."],
  "{n} messages at {speed} takes {time}.": ["{n} 条消息，按{speed}，需要{time}。", "{n} mesej pada kadar {speed} mengambil masa {time}."],
  "Keep this computer on and Quillomar open until it finishes.": ["完成之前请保持电脑开机并让 Quillomar 保持打开。", "Pastikan komputer ini hidup dan Quillomar terbuka sehingga selesai."],
  "Nobody with these tags can receive messages.": ["没有带这些标签的人可以接收消息。", "Tiada sesiapa dengan tag ini boleh menerima mesej."],
  "Add contacts first.": ["请先添加联系人。", "Tambah kenalan dahulu."],
  "When to send": ["发送时间", "Bila hendak dihantar"],
  "Now": ["立即", "Sekarang"],
  "Later": ["稍后", "Kemudian"],
  "Send to {n} contact": ["发送给 {n} 位联系人", "Hantar kepada {n} kenalan"],
  "Send to {n} contacts": ["发送给 {n} 位联系人", "Hantar kepada {n} kenalan"],
  "Send test to my number": ["发送测试到我的号码", "Hantar ujian ke nombor saya"],
  "Sends this message once to your own linked number": ["把这条消息发送一次到您自己关联的号码", "Menghantar mesej ini sekali ke nombor anda sendiri yang dipautkan"],
  "Save as template": ["保存为模板", "Simpan sebagai templat"],
  "Saves the name, message, attachment and speed": ["保存名称、消息、附件和速度", "Menyimpan nama, mesej, lampiran dan kelajuan"],
  "Preview": ["预览", "Pratonton"],
  "· as {who} sees it": ["· {who} 看到的样子", "· seperti yang dilihat oleh {who}"],
  "· example": ["· 示例", "· contoh"],
  "Your message appears here": ["您的消息会显示在这里", "Mesej anda dipaparkan di sini"],
  "Highlighted parts change for each contact.": ["高亮部分会因联系人而不同。", "Bahagian yang diserlahkan berubah bagi setiap kenalan."],
  "Give the campaign a name.": ["请给群发活动起个名字。", "Beri nama kepada kempen."],
  "Write a message or attach a file first.": ["请先写消息或添加附件。", "Tulis mesej atau lampirkan fail dahulu."],
  "Choose which number to send from.": ["请选择用哪个号码发送。", "Pilih nombor untuk menghantar."],
  "Choose when to send.": ["请选择发送时间。", "Pilih bila hendak dihantar."],
  "That time is in the past.": ["这个时间已经过去了。", "Masa itu sudah berlalu."],
  "Send “{camp}”?": ["要发送“{camp}”吗？", "Hantar “{camp}”?"],
  "<b>{n}</b> contact": ["<b>{n}</b> 位联系人", "<b>{n}</b> kenalan"],
  "<b>{n}</b> contacts": ["<b>{n}</b> 位联系人", "<b>{n}</b> kenalan"],
  "This takes a long time. Keep this computer on and Quillomar open until it finishes.": ["这需要很长时间。完成之前请保持电脑开机并让 Quillomar 保持打开。", "Ini mengambil masa yang lama. Pastikan komputer ini hidup dan Quillomar terbuka sehingga selesai."],
  "From: <b>{label}</b>": ["发送号码：<b>{label}</b>", "Daripada: <b>{label}</b>"],
  "To: {who}": ["发送给：{who}", "Kepada: {who}"],
  "everyone": ["所有人", "semua orang"],
  "with {file}": ["附带 {file}", "bersama {file}"],
  "Starts {when}. Keep the app open at that time.": ["将于 {when} 开始。届时请保持程序打开。", "Bermula {when}. Pastikan aplikasi terbuka pada masa itu."],
  "Starts right away.": ["立即开始。", "Bermula serta-merta."],
  "WhatsApp has restricted this number. Messages will wait in the queue until the restriction ends.": ["WhatsApp 已限制此号码。消息会在队列中等待，直到限制结束。", "WhatsApp telah menyekat nombor ini. Mesej akan menunggu dalam baris gilir sehingga sekatan tamat."],
  "This number is not connected. Messages will wait in the queue until it is.": ["此号码未连接。消息会在队列中等待，直到它连接上。", "Nombor ini tidak bersambung. Mesej akan menunggu dalam baris gilir sehingga ia bersambung."],
  "Queued for {n} contact(s).": ["已为 {n} 位联系人排队。", "Dalam baris gilir untuk {n} kenalan."],
  "Test sent to your own number (+{to}). Check WhatsApp on your phone.": ["测试消息已发送到您自己的号码（+{to}）。请在手机上查看 WhatsApp。", "Ujian dihantar ke nombor anda sendiri (+{to}). Semak WhatsApp pada telefon anda."],
  "Template “{tpl}” updated.": ["模板“{tpl}”已更新。", "Templat “{tpl}” dikemas kini."],
  "Template “{tpl}” saved.": ["模板“{tpl}”已保存。", "Templat “{tpl}” disimpan."],
  "Delete this template?": ["要删除这个模板吗？", "Padam templat ini?"],
  "“{tpl}” will be removed. Campaigns already sent are not affected.": ["“{tpl}”将被删除。已发送的群发活动不受影响。", "“{tpl}” akan dibuang. Kempen yang sudah dihantar tidak terjejas."],
  "Delete": ["删除", "Padam"],
  "Template deleted.": ["模板已删除。", "Templat dipadam."],
  "Your attachment was not kept. Attach the file again.": ["附件没有保留下来。请重新添加文件。", "Lampiran anda tidak disimpan. Lampirkan fail itu semula."],
  "The voice note was deleted from this computer after it was sent. Record or attach it again.": ["语音消息发送后已从这台电脑删除。请重新录制或添加。", "Nota suara telah dipadam daripada komputer ini selepas dihantar. Rakam atau lampirkannya semula."],
  "Campaigns": ["群发活动", "Kempen"],
  "No campaigns yet. Write a message above and press Send.": ["还没有群发活动。在上方写好消息，然后按“发送”。", "Belum ada kempen. Tulis mesej di atas dan tekan Hantar."],
  "from {label}": ["来自 {label}", "daripada {label}"],
  "to {who}": ["发给 {who}", "kepada {who}"],
  "{sent} of {total} sent": ["已发送 {sent} / {total}", "{sent} daripada {total} dihantar"],
  "Sent <b>{sent}</b> of {total}": ["已发送 <b>{sent}</b> / {total}", "Dihantar <b>{sent}</b> daripada {total}"],
  "Queued": ["排队中", "Dalam baris gilir"],
  "Delivered": ["已送达", "Diterima"],
  "Read": ["已读", "Dibaca"],
  "Failed": ["失败", "Gagal"],
  "Skipped": ["已跳过", "Dilangkau"],
  "Waiting": ["等待中", "Menunggu"],
  "Pause": ["暂停", "Jeda"],
  "Resume": ["继续", "Sambung"],
  "Retry {n} failed": ["重试 {n} 条失败的", "Cuba semula {n} yang gagal"],
  "Show recipients": ["显示收件人", "Tunjukkan penerima"],
  "Hide recipients": ["隐藏收件人", "Sembunyikan penerima"],
  "Use again": ["再次使用", "Guna semula"],
  "Export": ["导出", "Eksport"],
  "Scheduled · {when}": ["已预约 · {when}", "Dijadualkan · {when}"],
  "Stopped · its number was removed": ["已停止 · 其号码已被移除", "Dihentikan · nombornya telah dibuang"],
  "Waiting · {label} is restricted by WhatsApp": ["等待中 · {label} 被 WhatsApp 限制", "Menunggu · {label} disekat oleh WhatsApp"],
  "Waiting · update Quillomar to reconnect": ["等待中 · 请更新 Quillomar 以重新连接", "Menunggu · kemas kini Quillomar untuk menyambung semula"],
  "Waiting for {label}": ["等待 {label}", "Menunggu {label}"],
  "Waiting · {label} reached its daily limit of {n}; sends again tomorrow": ["等待中 · {label} 已达到每日上限 {n} 条；明天继续发送", "Menunggu · {label} telah mencapai had harian {n}; dihantar semula esok"],
  "Waiting · sends again at {time}": ["等待中 · {time} 继续发送", "Menunggu · dihantar semula pada {time}"],
  "between {from} and {until}": ["在 {from} 到 {until} 之间", "antara {from} dan {until}"],
  "Only send between {from} and {until}": ["只在 {from} 到 {until} 之间发送", "Hantar hanya antara {from} dan {until}"],
  "From": ["从", "Dari"],
  "Until": ["到", "Hingga"],
  "Choose both times to send between.": ["请选择发送时段的开始和结束时间。", "Pilih kedua-dua masa untuk menghantar."],
  "Only sends between {from} and {until}.": ["只在 {from} 到 {until} 之间发送。", "Hanya dihantar antara {from} dan {until}."],
  "Only sends between {from} and {until}, so the first message goes out at {time}.": ["只在 {from} 到 {until} 之间发送，所以第一条消息在 {time} 发出。", "Hanya dihantar antara {from} dan {until}, jadi mesej pertama keluar pada {time}."],
  "Daily limit": ["每日上限", "Had harian"],
  "messages a day; 0 means no limit": ["条消息/天；0 表示没有上限", "mesej sehari; 0 bermakna tiada had"],
  "Sent today: {n}": ["今天已发送：{n}", "Dihantar hari ini: {n}"],
  "Sent today: {n} of {cap}": ["今天已发送：{n} / {cap}", "Dihantar hari ini: {n} daripada {cap}"],
  "Limit reached; its campaigns go on after midnight": ["已达上限；群发活动将在午夜后继续", "Had dicapai; kempennya bersambung selepas tengah malam"],
  "Daily limit saved.": ["每日上限已保存。", "Had harian disimpan."],
  "Give both times of the sending hours, or neither": ["请同时填写发送时段的开始和结束时间，或者都不填", "Berikan kedua-dua masa waktu penghantaran, atau tiada langsung"],
  "A sending time must be written as HH:MM, from 00:00 to 23:59": ["发送时间必须写成 HH:MM，从 00:00 到 23:59", "Masa penghantaran mesti ditulis sebagai HH:MM, dari 00:00 hingga 23:59"],
  "The sending hours must start and end at different times": ["发送时段的开始和结束时间必须不同", "Waktu penghantaran mesti bermula dan berakhir pada masa yang berbeza"],
  "The daily limit must be a whole number from 0 to 10000": ["每日上限必须是 0 到 10000 之间的整数", "Had harian mesti nombor bulat dari 0 hingga 10000"],
  "Sending": ["发送中", "Sedang dihantar"],
  "Paused": ["已暂停", "Dijeda"],
  "Completed · some failed": ["已完成 · 部分失败", "Selesai · sebahagian gagal"],
  "Completed": ["已完成", "Selesai"],
  "Trying {n} failed message(s) again.": ["正在重试 {n} 条失败的消息。", "Mencuba semula {n} mesej yang gagal."],
  "Phone": ["电话", "Telefon"],
  "Name": ["姓名", "Nama"],
  "Status": ["状态", "Status"],
  "Sent": ["已发送", "Dihantar"],
  "Loading…": ["正在加载…", "Memuatkan…"],
  "First 500 shown. Use Export for the full list.": ["只显示前 500 条。完整名单请使用“导出”。", "500 yang pertama ditunjukkan. Gunakan Eksport untuk senarai penuh."],
  "Copied into the form above.": ["已复制到上方的表单中。", "Disalin ke dalam borang di atas."],
  "The tag {tags} no longer exists, so Send to is set to the other tags only. Check it before sending.": ["标签 {tags} 已不存在，因此“发送给”只保留了其他标签。发送前请检查。", "Tag {tags} tidak wujud lagi, jadi Hantar kepada ditetapkan kepada tag lain sahaja. Semaknya sebelum menghantar."],
  "The tag {tags} no longer exists, so Send to is set to Everyone. Check it before sending.": ["标签 {tags} 已不存在，因此“发送给”已设为“所有人”。发送前请检查。", "Tag {tags} tidak wujud lagi, jadi Hantar kepada ditetapkan kepada Semua orang. Semaknya sebelum menghantar."],
  "Delete this campaign?": ["要删除这个群发活动吗？", "Padam kempen ini?"],
  "“{camp}” and its results will be removed.": ["“{camp}”及其结果将被删除。", "“{camp}” dan keputusannya akan dibuang."],
  "<b>{n}</b> unsent message(s) will be cancelled.": ["<b>{n}</b> 条未发送的消息将被取消。", "<b>{n}</b> mesej yang belum dihantar akan dibatalkan."],
  "contacts": ["位联系人", "kenalan"],
  "will receive messages": ["会收到消息", "akan menerima mesej"],
  "opted out": ["已退订", "telah menarik diri"],
  "Only add people who agreed to receive your messages. A CSV or Excel file needs a <b>phone</b> column; a <b>name</b> column and any others can be used in messages, e.g. <code>{name}</code>. A <b>tags</b> column (e.g. <code>KL, VIP</code>) sorts people into groups you can send to.": ["只添加同意接收您消息的人。CSV 或 Excel 文件需要有 <b>phone</b> 列；<b>name</b> 列和其他列都可以在消息中使用，例如 <code>{name}</code>。<b>tags</b> 列（例如 <code>KL, VIP</code>）可以把人分成不同的组，方便分组发送。", "Tambah hanya orang yang bersetuju menerima mesej anda. Fail CSV atau Excel memerlukan lajur <b>phone</b>; lajur <b>name</b> dan lajur lain boleh digunakan dalam mesej, cth. <code>{name}</code>. Lajur <b>tags</b> (cth. <code>KL, VIP</code>) mengasingkan orang kepada kumpulan yang boleh anda hantari mesej."],
  "Country code": ["国家代码", "Kod negara"],
  "(e.g. 60)": ["（例如 60）", "(cth. 60)"],
  "Replaces the leading 0 of a number, e.g. 60 for Malaysia": ["替换号码开头的 0，例如马来西亚为 60", "Menggantikan 0 di depan nombor, cth. 60 untuk Malaysia"],
  "CSV or Excel file": ["CSV 或 Excel 文件", "Fail CSV atau Excel"],
  "Choose file": ["选择文件", "Pilih fail"],
  "No file chosen": ["未选择文件", "Tiada fail dipilih"],
  "Tag these contacts": ["给这些联系人加标签", "Tag kenalan ini"],
  "e.g. KL, VIP": ["例如：KL, VIP", "cth. KL, VIP"],
  "Import this file": ["导入此文件", "Import fail ini"],
  "Load all CSV and Excel files in the app folder": ["载入程序文件夹中的所有 CSV 和 Excel 文件", "Muatkan semua fail CSV dan Excel dalam folder aplikasi"],
  "Import from a WhatsApp group": ["从 WhatsApp 群组导入", "Import daripada kumpulan WhatsApp"],
  "Add the members of a WhatsApp group that your number is an admin of": ["添加您的号码担任管理员的 WhatsApp 群组的成员", "Tambah ahli kumpulan WhatsApp yang nombor anda menjadi admin"],
  "or drag a CSV or Excel file onto this page": ["或把 CSV 或 Excel 文件拖到此页面", "atau seret fail CSV atau Excel ke halaman ini"],
  "CSV and Excel files kept in the app folder": ["放在程序文件夹中的 CSV 和 Excel 文件", "Fail CSV dan Excel yang disimpan dalam folder aplikasi"],
  "load by themselves each time the app starts, after you have imported or loaded once.": ["在您导入或载入过一次之后，每次程序启动时都会自动载入。", "dimuatkan sendiri setiap kali aplikasi bermula, selepas anda mengimport atau memuatkan sekali."],
  "Or add one person": ["或添加一个人", "Atau tambah seorang"],
  "Phone, e.g. 0123456789": ["电话，例如 0123456789", "Telefon, cth. 0123456789"],
  "Contact list": ["联系人列表", "Senarai kenalan"],
  "Search name or phone": ["搜索姓名或电话", "Cari nama atau telefon"],
  "All tags": ["所有标签", "Semua tag"],
  "Export CSV": ["导出 CSV", "Eksport CSV"],
  "Delete all": ["全部删除", "Padam semua"],
  "Tags": ["标签", "Tag"],
  "Opted out": ["已退订", "Telah menarik diri"],
  "Receives messages": ["接收消息", "Menerima mesej"],
  "on {date}": ["于 {date}", "pada {date}"],
  "Edit": ["编辑", "Sunting"],
  "Tags, and whether this person receives messages": ["标签，以及此人是否接收消息", "Tag, dan sama ada orang ini menerima mesej"],
  "No contact matches your search.": ["没有符合搜索条件的联系人。", "Tiada kenalan yang sepadan dengan carian anda."],
  "No contacts yet. Import a CSV or Excel file, or add one person above.": ["还没有联系人。请导入 CSV 或 Excel 文件，或在上方添加一个人。", "Belum ada kenalan. Import fail CSV atau Excel, atau tambah seorang di atas."],
  "Showing the newest {shown} of {all}. Use search or the tag filter to find others.": ["显示 {all} 位中最新的 {shown} 位。其他联系人请用搜索或标签筛选查找。", "Menunjukkan {shown} terbaharu daripada {all}. Gunakan carian atau penapis tag untuk mencari yang lain."],
  "Search messages": ["搜索消息", "Cari mesej"],
  "Mark all as done": ["全部标为已处理", "Tandakan semua sebagai selesai"],
  "Text messages from people in your contact list, and your replies. Press Reply to answer. Other chats on your numbers are not shown or stored. Anyone who replies just STOP is opted out automatically; replying START brings them back.": ["这里是联系人列表中的人发来的文字消息，以及您的回复。按“回复”即可作答。您号码上的其他聊天不会显示或保存。只回复 STOP 的人会被自动退订；回复 START 则会恢复。", "Mesej teks daripada orang dalam senarai kenalan anda, dan balasan anda. Tekan Balas untuk menjawab. Sembang lain pada nombor anda tidak ditunjukkan atau disimpan. Sesiapa yang membalas STOP sahaja akan ditarik diri secara automatik; membalas START membawa mereka kembali."],
  "Time": ["时间", "Masa"],
  "Number": ["号码", "Nombor"],
  "Who": ["谁", "Siapa"],
  "Reply": ["回复", "Balas"],
  "Done": ["已处理", "Selesai"],
  "Mark as dealt with, without replying": ["标为已处理，不回复", "Tandakan sebagai sudah diuruskan, tanpa membalas"],
  "You → {who}": ["您 → {who}", "Anda → {who}"],
  "No message matches your search.": ["没有符合搜索条件的消息。", "Tiada mesej yang sepadan dengan carian anda."],
  "No replies yet. When a contact answers, it shows here.": ["还没有回复。联系人回复后会显示在这里。", "Belum ada balasan. Apabila kenalan menjawab, ia dipaparkan di sini."],
  "({n} new)": ["（{n} 条新消息）", "({n} baharu)"],
  "All numbers": ["所有号码", "Semua nombor"],
  "Choose a CSV or Excel file first, or drag one onto this page.": ["请先选择 CSV 或 Excel 文件，或把文件拖到此页面。", "Pilih fail CSV atau Excel dahulu, atau seret satu ke halaman ini."],
  "Only CSV or Excel (.xlsx) files can be imported.": ["只能导入 CSV 或 Excel（.xlsx）文件。", "Hanya fail CSV atau Excel (.xlsx) boleh diimport."],
  "{file}: imported {n} contact(s).": ["{file}：已导入 {n} 位联系人。", "{file}: {n} kenalan diimport."],
  "{file}: imported {n} contact(s), skipped {bad} invalid number(s).": ["{file}：已导入 {n} 位联系人，跳过 {bad} 个无效号码。", "{file}: {n} kenalan diimport, {bad} nombor tidak sah dilangkau."],
  "If numbers look like 6.01E+10, set the phone column to Text in Excel and save again.": ["如果号码显示为 6.01E+10 这样的形式，请在 Excel 中把电话列设为“文本”后重新保存。", "Jika nombor kelihatan seperti 6.01E+10, tetapkan lajur telefon kepada Teks dalam Excel dan simpan semula."],
  "Numbers starting with 0 need a country code: fill in the Country code box and import again.": ["以 0 开头的号码需要国家代码：请填写“国家代码”后重新导入。", "Nombor yang bermula dengan 0 memerlukan kod negara: isikan kotak Kod negara dan import semula."],
  "No CSV or Excel files found in the app folder.": ["程序文件夹中没有找到 CSV 或 Excel 文件。", "Tiada fail CSV atau Excel ditemui dalam folder aplikasi."],
  "{file}: ": ["{file}：", "{file}: "],
  "{file}: {n} imported, {bad} invalid": ["{file}：导入 {n} 个，无效 {bad} 个", "{file}: {n} diimport, {bad} tidak sah"],
  "{file}: {n} imported": ["{file}：导入 {n} 个", "{file}: {n} diimport"],
  "This number was already in your contacts. Its name was updated.": ["这个号码已在联系人中，已更新其姓名。", "Nombor ini sudah ada dalam kenalan anda. Namanya telah dikemas kini."],
  "This number is already in your contacts. Nothing was changed.": ["这个号码已在联系人中，没有做任何更改。", "Nombor ini sudah ada dalam kenalan anda. Tiada apa yang diubah."],
  "Contact added.": ["联系人已添加。", "Kenalan ditambah."],
  "(separate with commas, e.g. KL, VIP; empty removes all)": ["（用逗号分隔，例如 KL, VIP；留空则全部移除）", "(pisahkan dengan koma, cth. KL, VIP; kosongkan untuk membuang semua)"],
  "Opted out: never message this person": ["已退订：永远不给此人发消息", "Telah menarik diri: jangan sekali-kali hantar mesej kepada orang ini"],
  "Delete this contact?": ["要删除这位联系人吗？", "Padam kenalan ini?"],
  "<p>This also removes their results from past campaigns. If the person is still in a CSV or Excel file in the app folder, they will come back at the next start.</p>": ["<p>这也会删除此人在过去群发活动中的结果。如果此人仍在程序文件夹的 CSV 或 Excel 文件中，下次启动时会再次出现。</p>", "<p>Ini juga membuang keputusan mereka daripada kempen lepas. Jika orang itu masih ada dalam fail CSV atau Excel di folder aplikasi, mereka akan kembali pada permulaan seterusnya.</p>"],
  "There are no contacts to delete.": ["没有可删除的联系人。", "Tiada kenalan untuk dipadam."],
  "Delete all {n} contacts?": ["要删除全部 {n} 位联系人吗？", "Padam kesemua {n} kenalan?"],
  "<p>This also removes their results from past campaigns. CSV and Excel files in the app folder are loaded again at the next start.</p>": ["<p>这也会删除他们在过去群发活动中的结果。程序文件夹中的 CSV 和 Excel 文件会在下次启动时再次载入。</p>", "<p>Ini juga membuang keputusan mereka daripada kempen lepas. Fail CSV dan Excel dalam folder aplikasi dimuatkan semula pada permulaan seterusnya.</p>"],
  "Deleted {n} contact(s).": ["已删除 {n} 位联系人。", "{n} kenalan dipadam."],
  "Connect a WhatsApp number first (Accounts tab).": ["请先连接一个 WhatsApp 号码（“账号”页）。", "Sambungkan nombor WhatsApp dahulu (tab Akaun)."],
  "Group": ["群组", "Kumpulan"],
  "Loading your groups…": ["正在载入您的群组…", "Memuatkan kumpulan anda…"],
  "Only groups where your number is an admin can be imported: your own customers or members.": ["只能导入您的号码担任管理员的群组：也就是您自己的客户或成员。", "Hanya kumpulan yang nombor anda menjadi admin boleh diimport: pelanggan atau ahli anda sendiri."],
  "Next": ["下一步", "Seterusnya"],
  "Not yours to import (you are not an admin)": ["不能导入（您不是管理员）", "Bukan milik anda untuk diimport (anda bukan admin)"],
  "{group} ({n} number)": ["{group}（{n} 个号码）", "{group} ({n} nombor)"],
  "{group} ({n} numbers)": ["{group}（{n} 个号码）", "{group} ({n} nombor)"],
  ", {hidden} hidden": ["，{hidden} 个隐藏", ", {hidden} tersembunyi"],
  "No group to import": ["没有可导入的群组", "Tiada kumpulan untuk diimport"],
  "This number is not an admin of any group. Only your own groups can be imported: people in other groups have not agreed to hear from you.": ["此号码不是任何群组的管理员。只能导入您自己的群组：其他群组里的人并没有同意接收您的消息。", "Nombor ini bukan admin mana-mana kumpulan. Hanya kumpulan anda sendiri boleh diimport: orang dalam kumpulan lain tidak bersetuju untuk menerima mesej daripada anda."],
  "This number is not in any group.": ["此号码不在任何群组中。", "Nombor ini tidak berada dalam mana-mana kumpulan."],
  "Could not load the groups": ["无法载入群组", "Tidak dapat memuatkan kumpulan"],
  "Import from “{group}”": ["从“{group}”导入", "Import daripada “{group}”"],
  "{n} number: {fresh} new, {known} already known.": ["{n} 个号码：{fresh} 个新的，{known} 个已存在。", "{n} nombor: {fresh} baharu, {known} sudah dikenali."],
  "{n} numbers: {fresh} new, {known} already known.": ["{n} 个号码：{fresh} 个新的，{known} 个已存在。", "{n} nombor: {fresh} baharu, {known} sudah dikenali."],
  "{n} member hides their number from WhatsApp and cannot be added.": ["有 {n} 位成员在 WhatsApp 上隐藏了号码，无法添加。", "{n} ahli menyembunyikan nombornya daripada WhatsApp dan tidak boleh ditambah."],
  "{n} members hide their number from WhatsApp and cannot be added.": ["有 {n} 位成员在 WhatsApp 上隐藏了号码，无法添加。", "{n} ahli menyembunyikan nombor mereka daripada WhatsApp dan tidak boleh ditambah."],
  "Names are shown where WhatsApp knows them.": ["WhatsApp 知道姓名时会显示姓名。", "Nama ditunjukkan jika WhatsApp mengetahuinya."],
  "Already in contacts": ["已在联系人中", "Sudah ada dalam kenalan"],
  "Opted out (stays opted out)": ["已退订（保持退订）", "Telah menarik diri (kekal menarik diri)"],
  "Nobody else is in this group.": ["这个群组里没有其他人。", "Tiada orang lain dalam kumpulan ini."],
  "Select all new": ["全选新成员", "Pilih semua yang baharu"],
  "Tag for these contacts": ["这些联系人的标签", "Tag untuk kenalan ini"],
  "Also put this tag on the ones already in contacts (nothing else about them changes)": ["也给已在联系人中的人加上此标签（其他信息不变）", "Letakkan tag ini juga pada yang sudah ada dalam kenalan (tiada perkara lain tentang mereka berubah)"],
  "These people agreed to receive messages from me.": ["这些人同意接收我的消息。", "Orang ini bersetuju menerima mesej daripada saya."],
  "{n} contact will be added.": ["将添加 {n} 位联系人。", "{n} kenalan akan ditambah."],
  "{n} contacts will be added.": ["将添加 {n} 位联系人。", "{n} kenalan akan ditambah."],
  "{n} contact will be added, {extra} existing will get the tag.": ["将添加 {n} 位联系人，{extra} 位已有联系人会加上标签。", "{n} kenalan akan ditambah, {extra} yang sedia ada akan menerima tag."],
  "{n} contacts will be added, {extra} existing will get the tag.": ["将添加 {n} 位联系人，{extra} 位已有联系人会加上标签。", "{n} kenalan akan ditambah, {extra} yang sedia ada akan menerima tag."],
  "Import": ["导入", "Import"],
  "{n} contact added from “{group}”.": ["已从“{group}”添加 {n} 位联系人。", "{n} kenalan ditambah daripada “{group}”."],
  "{n} contacts added from “{group}”.": ["已从“{group}”添加 {n} 位联系人。", "{n} kenalan ditambah daripada “{group}”."],
  "{n} contact added from “{group}”; {old} already in contacts, kept as it was.": ["已从“{group}”添加 {n} 位联系人；{old} 位已在联系人中，保持不变。", "{n} kenalan ditambah daripada “{group}”; {old} sudah ada dalam kenalan, dikekalkan seperti asal."],
  "{n} contacts added from “{group}”; {old} already in contacts, kept as it was.": ["已从“{group}”添加 {n} 位联系人；{old} 位已在联系人中，保持不变。", "{n} kenalan ditambah daripada “{group}”; {old} sudah ada dalam kenalan, dikekalkan seperti asal."],
  "{n} contact added from “{group}”; {old} already in contacts, kept as they were.": ["已从“{group}”添加 {n} 位联系人；{old} 位已在联系人中，保持不变。", "{n} kenalan ditambah daripada “{group}”; {old} sudah ada dalam kenalan, dikekalkan seperti asal."],
  "{n} contacts added from “{group}”; {old} already in contacts, kept as they were.": ["已从“{group}”添加 {n} 位联系人；{old} 位已在联系人中，保持不变。", "{n} kenalan ditambah daripada “{group}”; {old} sudah ada dalam kenalan, dikekalkan seperti asal."],
  "Reply to {who}": ["回复 {who}", "Balas kepada {who}"],
  "From {label}, the number they wrote to.": ["来自 {label}，即对方发消息的号码。", "Daripada {label}, nombor yang mereka hubungi."],
  "Type your reply": ["输入您的回复", "Taip balasan anda"],
  "Send reply": ["发送回复", "Hantar balasan"],
  "The reply was empty, so nothing was sent.": ["回复是空的，所以没有发送任何内容。", "Balasan itu kosong, jadi tiada apa yang dihantar."],
  "Reply sent.": ["回复已发送。", "Balasan dihantar."],
  "How to Use": ["使用方法", "Cara Menggunakan"],
  "Looking After Your WhatsApp Number": ["保护好您的 WhatsApp 号码", "Menjaga Nombor WhatsApp Anda"],
  "FAQ": ["常见问题", "Soalan Lazim"],
  "Notices": ["声明", "Notis"],
  "Contact Us on WhatsApp": ["在 WhatsApp 上联系我们", "Hubungi Kami di WhatsApp"],
  "Attachment": ["附件", "Lampiran"],
  "(optional: voice note, picture, GIF, video, audio or PDF, up to 16 MB)": ["（可选：语音消息、图片、GIF、视频、音频或 PDF，最大 16 MB）", "(pilihan: nota suara, gambar, GIF, video, audio atau PDF, sehingga 16 MB)"],
  "🎤 Record a voice note": ["🎤 录制语音消息", "🎤 Rakam nota suara"],
  "Record your voice and send it as a real WhatsApp voice note": ["录下您的声音，作为真正的 WhatsApp 语音消息发送", "Rakam suara anda dan hantarkannya sebagai nota suara WhatsApp yang sebenar"],
  "Attach a file": ["添加文件", "Lampirkan fail"],
  "Change file": ["更换文件", "Tukar fail"],
  "or drag a file onto this page": ["或把文件拖到此页面", "atau seret fail ke halaman ini"],
  "Your message is sent right after the voice note, as a second message.": ["您的文字会紧接在语音消息之后，作为第二条消息发送。", "Mesej anda dihantar sejurus selepas nota suara, sebagai mesej kedua."],
  "Drop the file to attach it": ["松开鼠标即可添加此文件", "Lepaskan fail untuk melampirkannya"],
  "Drop a CSV or Excel file to import contacts": ["松开 CSV 或 Excel 文件即可导入联系人", "Lepaskan fail CSV atau Excel untuk mengimport kenalan"],
  "A CSV file cannot be attached. To import contacts from it, use the Contacts tab.": ["CSV 文件不能作为附件。要从中导入联系人，请使用“联系人”页。", "Fail CSV tidak boleh dilampirkan. Untuk mengimport kenalan daripadanya, gunakan tab Kenalan."],
  "To import contacts from this file, drop it on the Contacts tab. To send it as an attachment, use the “Attach a file” button.": ["要从这个文件导入联系人，请把它拖到“联系人”页。要把它作为附件发送，请使用“添加文件”按钮。", "Untuk mengimport kenalan daripada fail ini, lepaskannya di tab Kenalan. Untuk menghantarnya sebagai lampiran, gunakan butang “Lampirkan fail”."],
  "This kind of file cannot be attached. Use a picture, a GIF, an MP4 video, an MP3, M4A or OGG audio file, or a PDF, Word, Excel, PowerPoint or text file.": ["这种文件不能作为附件。请使用图片、GIF、MP4 视频、MP3/M4A/OGG 音频，或 PDF、Word、Excel、PowerPoint、文本文件。", "Jenis fail ini tidak boleh dilampirkan. Gunakan gambar, GIF, video MP4, fail audio MP3, M4A atau OGG, atau fail PDF, Word, Excel, PowerPoint atau teks."],
  "The file is too large. The limit is 16 MB.": ["文件太大。上限是 16 MB。", "Fail terlalu besar. Hadnya ialah 16 MB."],
  "Upload failed": ["上传失败", "Muat naik gagal"],
  "Converting GIF…": ["正在转换 GIF…", "Menukar GIF…"],
  "This browser cannot convert moving GIFs, so it was attached as a still picture. Use Chrome or Edge for moving GIFs.": ["此浏览器无法转换动态 GIF，因此以静态图片添加。需要动态 GIF 请使用 Chrome 或 Edge。", "Pelayar ini tidak dapat menukar GIF bergerak, jadi ia dilampirkan sebagai gambar pegun. Gunakan Chrome atau Edge untuk GIF bergerak."],
  "Reading the audio…": ["正在读取音频…", "Membaca audio…"],
  "Uploading…": ["正在上传…", "Memuat naik…"],
  "This window cannot record sound. Attach an audio file instead.": ["此窗口无法录音。请改为添加音频文件。", "Tetingkap ini tidak dapat merakam bunyi. Lampirkan fail audio sebagai ganti."],
  "■ Stop": ["■ 停止", "■ Berhenti"],
  "We cannot hear you. Check that the right microphone is on.": ["听不到您的声音。请检查是否打开了正确的麦克风。", "Kami tidak dapat mendengar anda. Pastikan mikrofon yang betul dihidupkan."],
  "{n} seconds left": ["还剩 {n} 秒", "Tinggal {n} saat"],
  "Recording… speak now": ["正在录音…请说话", "Sedang merakam… bercakap sekarang"],
  "That recording was too short. Hold on a moment longer.": ["录音太短了。请多录一会儿。", "Rakaman itu terlalu pendek. Tahan sebentar lagi."],
  "↺ Record again": ["↺ 重新录制", "↺ Rakam semula"],
  "✓ Use this voice note": ["✓ 使用这条语音消息", "✓ Guna nota suara ini"],
  "Preparing the voice note…": ["正在准备语音消息…", "Menyediakan nota suara…"],
  "Voice note": ["语音消息", "Nota suara"],
  "Voice note ready. It will arrive as a real WhatsApp voice note.": ["语音消息已准备好，对方会收到真正的 WhatsApp 语音消息。", "Nota suara sedia. Ia akan diterima sebagai nota suara WhatsApp yang sebenar."],
  "Open microphone settings": ["打开麦克风设置", "Buka tetapan mikrofon"],
  "Try again": ["重试", "Cuba lagi"],
  "No microphone was found. Plug one in and try again.": ["没有找到麦克风。请接上麦克风后重试。", "Tiada mikrofon ditemui. Pasangkan satu dan cuba lagi."],
  "The microphone could not be started. Close other apps that may be using it, such as Zoom or Teams, and try again. If it still fails, open the microphone settings and check that apps may use it.": ["无法启动麦克风。请关闭可能正在使用它的其他程序（例如 Zoom 或 Teams）后重试。如果仍然失败，请打开麦克风设置，检查是否允许应用使用麦克风。", "Mikrofon tidak dapat dimulakan. Tutup aplikasi lain yang mungkin menggunakannya, seperti Zoom atau Teams, dan cuba lagi. Jika masih gagal, buka tetapan mikrofon dan pastikan aplikasi dibenarkan menggunakannya."],
  "Your computer is blocking the microphone. Open the microphone settings, turn on \"Microphone access\" and \"Let desktop apps access your microphone\", then try again.": ["您的电脑阻止了麦克风。请打开麦克风设置，开启“麦克风访问权限”和“允许桌面应用访问你的麦克风”，然后重试。", "Komputer anda menyekat mikrofon. Buka tetapan mikrofon, hidupkan \"Akses mikrofon\" dan \"Benarkan apl desktop mengakses mikrofon anda\", kemudian cuba lagi."],
  "The browser blocked the microphone. Allow it in the browser’s site settings for this page, then try again.": ["浏览器阻止了麦克风。请在浏览器的网站设置中为此页面允许麦克风，然后重试。", "Pelayar menyekat mikrofon. Benarkannya dalam tetapan tapak pelayar untuk halaman ini, kemudian cuba lagi."],
  "The microphone could not be used. Try again, or attach an audio file instead.": ["无法使用麦克风。请重试，或改为添加音频文件。", "Mikrofon tidak dapat digunakan. Cuba lagi, atau lampirkan fail audio sebagai ganti."],
  "Play": ["播放", "Main"],
  "Campaign history": ["群发记录", "Sejarah kempen"],
  "All campaigns and their results. Messages still waiting are cancelled.": ["所有群发活动及其结果。仍在等待的消息将被取消。", "Semua kempen dan keputusannya. Mesej yang masih menunggu akan dibatalkan."],
  "Clear campaign history?": ["要清除群发记录吗？", "Kosongkan sejarah kempen?"],
  "Replies": ["回复", "Balasan"],
  "Every reply in the Inbox.": ["收件箱中的所有回复。", "Setiap balasan dalam Peti Masuk."],
  "Clear replies?": ["要清除回复吗？", "Kosongkan balasan?"],
  "Every contact. People who replied STOP stay blocked if they are added again. CSV and Excel files in the app folder load again at the next start.": ["所有联系人。回复过 STOP 的人即使再次添加也会保持屏蔽。程序文件夹中的 CSV 和 Excel 文件会在下次启动时再次载入。", "Setiap kenalan. Orang yang membalas STOP kekal disekat jika ditambah semula. Fail CSV dan Excel dalam folder aplikasi dimuatkan semula pada permulaan seterusnya."],
  "Clear contacts?": ["要清除联系人吗？", "Kosongkan kenalan?"],
  "Saved templates": ["已保存的模板", "Templat yang disimpan"],
  "Every saved template.": ["所有已保存的模板。", "Setiap templat yang disimpan."],
  "Clear saved templates?": ["要清除已保存的模板吗？", "Kosongkan templat yang disimpan?"],
  "Campaigns started in the last 30 days. A reply or opt-out counts when it came within 7 days of the message.": ["最近 30 天开始的群发活动。在消息发出后 7 天内的回复或退订才会计入。", "Kempen yang dimulakan dalam 30 hari lepas. Balasan atau tarik diri dikira jika diterima dalam 7 hari selepas mesej."],
  "Messages sent per day": ["每天发送的消息", "Mesej dihantar setiap hari"],
  "Last 30 days. Point at a day for its numbers.": ["最近 30 天。把鼠标指向某一天可查看数字。", "30 hari lepas. Tuding pada satu hari untuk melihat angkanya."],
  "Show the numbers": ["显示数字", "Tunjukkan angka"],
  "Day": ["日期", "Hari"],
  "Campaign": ["群发活动", "Kempen"],
  "Started": ["开始时间", "Dimulakan"],
  "To": ["发送给", "Kepada"],
  "Replied": ["已回复", "Dibalas"],
  "sent in {n} campaign": ["条，来自 {n} 个群发活动", "dihantar dalam {n} kempen"],
  "sent in {n} campaigns": ["条，来自 {n} 个群发活动", "dihantar dalam {n} kempen"],
  "delivered": ["已送达", "diterima"],
  "read": ["已读", "dibaca"],
  "replied": ["已回复", "dibalas"],
  "sent": ["已发送", "dihantar"],
  "{sent} of {total}": ["{sent} / {total}", "{sent} daripada {total}"],
  "No campaigns yet.": ["还没有群发活动。", "Belum ada kempen."],
  "About Quillomar": ["关于 Quillomar", "Perihal Quillomar"],
  "Version": ["版本", "Versi"],
  "Latest available": ["最新版本", "Terkini tersedia"],
  "Server": ["服务器", "Pelayan"],
  "Check for updates": ["检查更新", "Semak kemas kini"],
  "Update now": ["立即更新", "Kemas kini sekarang"],
  "Clear data": ["清除数据", "Kosongkan data"],
  "Free up space or start fresh.": ["释放空间，或从头开始。", "Kosongkan ruang atau mulakan semula."],
  "Clear": ["清除", "Kosongkan"],
  "Reset everything": ["全部重置", "Set semula semuanya"],
  "Data folder: {folder} ({mb} MB)": ["数据文件夹：{folder}（{mb} MB）", "Folder data: {folder} ({mb} MB)"],
  "Need help?": ["需要帮助？", "Perlukan bantuan?"],
  "The support file holds the app's log, its version and the state of your numbers. It does not hold your contacts, messages or WhatsApp login, and phone numbers in it are shortened to their last 4 digits. Send it to Ovenbird Studio with your question.": ["支持文件包含程序的日志、版本以及各号码的状态。它不包含您的联系人、消息或 WhatsApp 登录信息，其中的电话号码只保留最后 4 位。请把它连同您的问题一起发给 Ovenbird Studio。", "Fail sokongan mengandungi log aplikasi, versinya dan keadaan nombor anda. Ia tidak mengandungi kenalan, mesej atau log masuk WhatsApp anda, dan nombor telefon di dalamnya dipendekkan kepada 4 digit terakhir. Hantarkannya kepada Ovenbird Studio bersama soalan anda."],
  "Save a support file": ["保存支持文件", "Simpan fail sokongan"],
  "Good to know": ["温馨提示", "Perlu diketahui"],
  "This is an unofficial tool. WhatsApp can ban a number that uses it, especially when messaging people who do not know you.": ["这是一个非官方工具。WhatsApp 可能会封禁使用它的号码，尤其是在给不认识您的人发消息时。", "Ini ialah alat tidak rasmi. WhatsApp boleh mengharamkan nombor yang menggunakannya, terutamanya apabila menghantar mesej kepada orang yang tidak mengenali anda."],
  "Everything is stored in the <b>Quillomar-data</b> folder next to the app. Never share that folder: it contains your WhatsApp login.": ["所有数据都保存在程序旁边的 <b>Quillomar-data</b> 文件夹中。千万不要把这个文件夹分享给别人：里面有您的 WhatsApp 登录信息。", "Semuanya disimpan dalam folder <b>Quillomar-data</b> di sebelah aplikasi. Jangan sekali-kali kongsi folder itu: ia mengandungi log masuk WhatsApp anda."],
  "Closing the Quillomar window (or its browser tab) stops the app after a few seconds, unless a campaign is still sending. <b>Quit</b> stops it immediately.": ["关闭 Quillomar 窗口（或它的浏览器标签页）后，程序会在几秒后停止，除非还有群发活动正在发送。<b>退出</b>会立即停止程序。", "Menutup tetingkap Quillomar (atau tab pelayarnya) menghentikan aplikasi selepas beberapa saat, melainkan kempen masih dihantar. <b>Keluar</b> menghentikannya serta-merta."],
  "A new version of Quillomar is available ({v}).": ["Quillomar 有新版本可用（{v}）。", "Versi baharu Quillomar tersedia ({v})."],
  "No messages sent in the last 30 days.": ["最近 30 天没有发送消息。", "Tiada mesej dihantar dalam 30 hari lepas."],
  "{day}: {sent} sent, {replies} replies": ["{day}：已发送 {sent} 条，回复 {replies} 条", "{day}: {sent} dihantar, {replies} balasan"],
  "{n} reply": ["{n} 条回复", "{n} balasan"],
  "{n} replies": ["{n} 条回复", "{n} balasan"],
  "Messages sent per day, last 30 days. Total {n}.": ["最近 30 天每天发送的消息，共 {n} 条。", "Mesej dihantar setiap hari, 30 hari lepas. Jumlah {n}."],
  "{v} (update available)": ["{v}（有可用更新）", "{v} (kemas kini tersedia)"],
  "{v} (you are up to date)": ["{v}（已是最新版本）", "{v} (anda sudah terkini)"],
  "Could not check (no internet?)": ["无法检查（没有网络？）", "Tidak dapat menyemak (tiada internet?)"],
  "Could not check for updates.": ["无法检查更新。", "Tidak dapat menyemak kemas kini."],
  "Version {v} is available. Click Update now.": ["版本 {v} 已可用。请点击“立即更新”。", "Versi {v} tersedia. Klik Kemas kini sekarang."],
  "You have the latest version ({v}).": ["您使用的是最新版本（{v}）。", "Anda mempunyai versi terkini ({v})."],
  "Could not reach the update server. Check your internet connection.": ["无法连接更新服务器。请检查您的网络连接。", "Tidak dapat menghubungi pelayan kemas kini. Semak sambungan internet anda."],
  "Update Quillomar?": ["要更新 Quillomar 吗？", "Kemas kini Quillomar?"],
  "<p>The app will download the new version and restart. Your data and login are kept.</p>": ["<p>程序会下载新版本并重新启动。您的数据和登录信息都会保留。</p>", "<p>Aplikasi akan memuat turun versi baharu dan dimulakan semula. Data dan log masuk anda disimpan.</p>"],
  "Update": ["更新", "Kemas kini"],
  "Downloading update…": ["正在下载更新…", "Memuat turun kemas kini…"],
  "Updating…": ["正在更新…", "Sedang mengemas kini…"],
  "Quillomar is restarting with the new version. This page will reconnect in a few seconds.": ["Quillomar 正在以新版本重新启动。此页面会在几秒后重新连接。", "Quillomar sedang dimulakan semula dengan versi baharu. Halaman ini akan bersambung semula dalam beberapa saat."],
  "Updating Quillomar to version {v}…": ["正在把 Quillomar 更新到版本 {v}…", "Mengemas kini Quillomar ke versi {v}…"],
  "The new version is being downloaded. Quillomar restarts by itself in a moment. Your data and login are kept.": ["正在下载新版本。Quillomar 稍后会自动重新启动。您的数据和登录信息都会保留。", "Versi baharu sedang dimuat turun. Quillomar akan dimulakan semula sendiri sebentar lagi. Data dan log masuk anda disimpan."],
  "Server problem": ["服务器出现问题", "Masalah pelayan"],
  "No connection": ["无连接", "Tiada sambungan"],
  "Not set up": ["未设置", "Belum ditetapkan"],
  "This cannot be undone.": ["此操作无法撤销。", "Ini tidak boleh dibuat asal."],
  "Reset everything?": ["要全部重置吗？", "Set semula semuanya?"],
  "<p>Deletes all contacts, campaigns, replies and templates, unlinks your WhatsApp number, and stops CSV and Excel files in the app folder from loading by themselves.</p>": ["<p>删除所有联系人、群发活动、回复和模板，取消关联您的 WhatsApp 号码，并停止自动载入程序文件夹中的 CSV 和 Excel 文件。</p>", "<p>Memadam semua kenalan, kempen, balasan dan templat, menyahpaut nombor WhatsApp anda, dan menghentikan fail CSV dan Excel dalam folder aplikasi daripada dimuatkan sendiri.</p>"],
  "<p>People who replied STOP stay blocked. This cannot be undone.</p>": ["<p>回复过 STOP 的人会保持屏蔽。此操作无法撤销。</p>", "<p>Orang yang membalas STOP kekal disekat. Ini tidak boleh dibuat asal.</p>"],
  "Everything was reset. Link your number again to send.": ["已全部重置。请重新关联您的号码后再发送。", "Semuanya telah diset semula. Pautkan nombor anda semula untuk menghantar."],
  "Cleared.": ["已清除。", "Telah dikosongkan."],
  "A name and a message or attachment are required": ["需要填写名称，以及消息或附件", "Nama dan mesej atau lampiran diperlukan"],
  "Another number already has this name. Choose a different name.": ["已有另一个号码使用这个名称。请换一个名称。", "Nombor lain sudah menggunakan nama ini. Pilih nama yang berbeza."],
  "Choose which number to send from": ["请选择用哪个号码发送", "Pilih nombor untuk menghantar"],
  "Contacts can be imported only from a group this number is an admin of: your own customers or members. People in other groups have not agreed to hear from you, and messaging them gets numbers reported and banned.": ["只能从此号码担任管理员的群组导入联系人：也就是您自己的客户或成员。其他群组里的人并没有同意接收您的消息，给他们发消息会导致号码被举报和封禁。", "Kenalan hanya boleh diimport daripada kumpulan yang nombor ini menjadi admin: pelanggan atau ahli anda sendiri. Orang dalam kumpulan lain tidak bersetuju untuk menerima mesej daripada anda, dan menghantar mesej kepada mereka menyebabkan nombor dilaporkan dan diharamkan."],
  "Give the campaign a name and a message first": ["请先给群发活动填写名称和消息", "Beri nama dan mesej kepada kempen dahulu"],
  "Give the number a name": ["请给号码起个名字", "Beri nama kepada nombor ini"],
  "Invalid request": ["请求无效", "Permintaan tidak sah"],
  "Invalid schedule time": ["预约时间无效", "Masa jadual tidak sah"],
  "No contacts to send to": ["没有可发送的联系人", "Tiada kenalan untuk dihantar"],
  "No contacts with these tags can receive messages": ["带这些标签的联系人都不能接收消息", "Tiada kenalan dengan tag ini boleh menerima mesej"],
  "Nothing to mark": ["没有可标记的内容", "Tiada apa untuk ditandakan"],
  "Number is not on WhatsApp": ["该号码没有使用 WhatsApp", "Nombor tiada di WhatsApp"],
  "Interrupted while sending; it may have reached the phone": ["发送时被中断；消息可能已送达对方手机", "Terganggu semasa menghantar; mesej mungkin sudah sampai ke telefon"],
  "Open your computer’s privacy settings for the microphone.": ["请打开电脑的麦克风隐私设置。", "Buka tetapan privasi mikrofon komputer anda."],
  "Password required": ["需要密码", "Kata laluan diperlukan"],
  "Forbidden": ["禁止访问", "Dilarang"],
  "That group was not found. Close this window and open it again.": ["找不到这个群组。请关闭此窗口后重新打开。", "Kumpulan itu tidak ditemui. Tutup tetingkap ini dan bukanya semula."],
  "That number is no longer in Accounts": ["这个号码已不在“账号”中", "Nombor itu tiada lagi dalam Akaun"],
  "That phone number does not look right": ["这个电话号码看起来不对", "Nombor telefon itu nampaknya tidak betul"],
  "The Excel file could not be read": ["无法读取这个 Excel 文件", "Fail Excel tidak dapat dibaca"],
  "The attachment file is missing; attach it again": ["附件文件不见了；请重新添加", "Fail lampiran tiada; lampirkannya semula"],
  "The attachment is not valid; attach it again": ["附件无效；请重新添加", "Lampiran tidak sah; lampirkannya semula"],
  "The file is too large or could not be read": ["文件太大或无法读取", "Fail terlalu besar atau tidak dapat dibaca"],
  "The file needs a \"phone\" column": ["文件需要有 \"phone\" 列", "Fail memerlukan lajur \"phone\""],
  "The number this campaign was sent from has been removed. Press Use again to send it from another number.": ["发送这个群发活动的号码已被移除。请按“再次使用”，用另一个号码发送。", "Nombor yang digunakan untuk menghantar kempen ini telah dibuang. Tekan Guna semula untuk menghantarnya daripada nombor lain."],
  "The preview is too large": ["预览图太大", "Pratonton terlalu besar"],
  "The recording could not be read. Record it again.": ["无法读取这段录音。请重新录制。", "Rakaman tidak dapat dibaca. Rakamnya semula."],
  "The reply is too long (4000 characters at most)": ["回复太长（最多 4000 个字符）", "Balasan terlalu panjang (paling banyak 4000 aksara)"],
  "The request could not be read": ["无法读取请求", "Permintaan tidak dapat dibaca"],
  "The voice note was deleted from this computer after the campaign finished. Press Use again and record or attach it again.": ["群发活动结束后，语音消息已从这台电脑删除。请按“再次使用”，然后重新录制或添加。", "Nota suara telah dipadam daripada komputer ini selepas kempen selesai. Tekan Guna semula dan rakam atau lampirkannya semula."],
  "This CSV file could not be read. Open it in Excel, save it again as CSV and try again.": ["无法读取这个 CSV 文件。请用 Excel 打开，重新另存为 CSV 后再试。", "Fail CSV ini tidak dapat dibaca. Bukanya dalam Excel, simpan semula sebagai CSV dan cuba lagi."],
  "This Excel file could not be read. Open it in Excel, save it again as .xlsx and try again.": ["无法读取这个 Excel 文件。请用 Excel 打开，重新另存为 .xlsx 后再试。", "Fail Excel ini tidak dapat dibaca. Bukanya dalam Excel, simpan semula sebagai .xlsx dan cuba lagi."],
  "This is the only number. Unlink it instead, or add another first.": ["这是唯一的号码。请改为取消关联，或先添加另一个号码。", "Ini satu-satunya nombor. Nyahpautkannya sahaja, atau tambah nombor lain dahulu."],
  "This number is not connected to WhatsApp right now.": ["此号码目前没有连接到 WhatsApp。", "Nombor ini tidak bersambung ke WhatsApp sekarang."],
  "This number was unlinked (from the phone's Linked devices, or by WhatsApp). Scan the code to link it again.": ["此号码已被取消关联（在手机的“已关联的设备”中，或由 WhatsApp 取消）。请扫描二维码重新关联。", "Nombor ini telah dinyahpaut (daripada Peranti terpaut pada telefon, atau oleh WhatsApp). Imbas kod untuk memautkannya semula."],
  "This person has opted out. Quillomar does not message them again.": ["此人已退订。Quillomar 不会再给他们发消息。", "Orang ini telah menarik diri. Quillomar tidak akan menghantar mesej kepada mereka lagi."],
  "Tick the box to confirm that these people agreed to receive messages from you.": ["请勾选此框，确认这些人同意接收您的消息。", "Tandakan kotak untuk mengesahkan bahawa orang ini bersetuju menerima mesej daripada anda."],
  "Type the country code first (e.g. 60), or write the number with + in front": ["请先输入国家代码（例如 60），或在号码前加上 +", "Taip kod negara dahulu (cth. 60), atau tulis nombor dengan + di depan"],
  "Wait a few seconds between replies.": ["两次回复之间请等几秒钟。", "Tunggu beberapa saat antara balasan."],
  "WhatsApp is not connected yet": ["WhatsApp 尚未连接", "WhatsApp belum bersambung"],
  "WhatsApp logged this number out. Open WhatsApp on the phone: if it says the account is banned or locked, the number cannot be linked again until WhatsApp restores it.": ["WhatsApp 已让此号码退出登录。请在手机上打开 WhatsApp：如果显示账号被封禁或锁定，在 WhatsApp 恢复它之前无法再次关联此号码。", "WhatsApp telah log keluar nombor ini. Buka WhatsApp pada telefon: jika ia menyatakan akaun diharamkan atau dikunci, nombor itu tidak boleh dipautkan semula sehingga WhatsApp memulihkannya."],
  "WhatsApp not connected": ["WhatsApp 未连接", "WhatsApp tidak bersambung"],
  "WhatsApp took too long to send the groups. Try again in a moment.": ["WhatsApp 发送群组列表的时间太长。请稍后再试。", "WhatsApp mengambil masa terlalu lama untuk menghantar kumpulan. Cuba lagi sebentar lagi."],
  "Write a reply first": ["请先写回复", "Tulis balasan dahulu"],
  "You can only reply to someone who has written to this number.": ["您只能回复给此号码发过消息的人。", "Anda hanya boleh membalas kepada orang yang pernah menulis kepada nombor ini."],
  "could not check the number on WhatsApp": ["无法在 WhatsApp 上检查这个号码", "tidak dapat menyemak nombor di WhatsApp"],
  "could not upload the attachment": ["无法上传附件", "tidak dapat memuat naik lampiran"],
  "bad attachment id": ["附件编号无效", "id lampiran tidak sah"],
  "no such attachment": ["没有这个附件", "lampiran tiada"],
  "the preview must be a small JPEG": ["预览图必须是小的 JPEG 图片", "pratonton mestilah JPEG yang kecil"],
  "the preview is not a valid JPEG": ["预览图不是有效的 JPEG 图片", "pratonton bukan JPEG yang sah"],
  "the file is empty": ["文件是空的", "fail itu kosong"],
  "the attachment is not valid": ["附件无效", "lampiran tidak sah"],
  "the attachment file is missing; attach it again": ["附件文件不见了；请重新添加", "fail lampiran tiada; lampirkannya semula"],
  "file is too large or unreadable": ["文件太大或无法读取", "fail terlalu besar atau tidak dapat dibaca"],
  "not available": ["不可用", "tidak tersedia"],
  "streaming not supported": ["不支持流式传输", "penstriman tidak disokong"],
  "Too many Quillomar pages are open.": ["打开的 Quillomar 页面太多。", "Terlalu banyak halaman Quillomar dibuka."],
  "connection lost": ["连接已断开", "sambungan terputus"],
  "this session was opened somewhere else": ["此会话已在别处打开", "sesi ini telah dibuka di tempat lain"],
  "opted out by hand": ["手动退订", "ditarik diri secara manual"],
  "replied STOP": ["回复了 STOP", "membalas STOP"],
  "Unknown choice": ["未知选项", "Pilihan tidak diketahui"],
  "(group without a name)": ["（无名称的群组）", "(kumpulan tanpa nama)"],
  "it created too many groups": ["它创建了太多群组", "ia mencipta terlalu banyak kumpulan"],
  "it messaged too many people who do not have it in their contacts": ["它给太多没有保存此号码的人发了消息", "ia menghantar mesej kepada terlalu ramai orang yang tidak menyimpan nombornya dalam kenalan"],
  "it sent the same message to too many people": ["它把同一条消息发给了太多人", "ia menghantar mesej yang sama kepada terlalu ramai orang"],
  "it sent too many messages to a broadcast list": ["它向广播列表发送了太多消息", "ia menghantar terlalu banyak mesej kepada senarai siaran"],
  "too many people blocked it": ["太多人屏蔽了它", "terlalu ramai orang menyekatnya"],
  "Rate must be 1–20 per minute": ["速度必须是每分钟 1–20 条", "Kadar mestilah 1–20 seminit"],
  "The wait between messages must be 3 seconds to 60 minutes": ["消息之间的间隔必须在 3 秒到 60 分钟之间", "Selang antara mesej mestilah 3 saat hingga 60 minit"],
  "Could not reach the Ovenbird Studio server. Check your internet connection.": ["无法连接 Ovenbird Studio 的服务器。请检查您的网络连接。", "Tidak dapat menghubungi pelayan Ovenbird Studio. Semak sambungan internet anda."],
  "You already have the latest version.": ["您已经是最新版本。", "Anda sudah mempunyai versi terkini."],
  "download was incomplete; please try again": ["下载不完整；请重试", "muat turun tidak lengkap; sila cuba lagi"],
  "no update to apply": ["没有可安装的更新", "tiada kemas kini untuk dipasang"],
  "refusing to follow a redirect to an insecure address": ["拒绝跳转到不安全的地址", "enggan mengikut ubah hala ke alamat yang tidak selamat"],
  "the downloaded file does not match the published fingerprint; not installed. Try again later": ["下载的文件与公布的指纹不符，未安装。请稍后再试", "fail yang dimuat turun tidak sepadan dengan cap jari yang diterbitkan; tidak dipasang. Cuba lagi kemudian"],
  "this update has no fingerprint; not installed": ["此更新没有指纹，未安装", "kemas kini ini tiada cap jari; tidak dipasang"],
  "too many redirects": ["跳转次数太多", "terlalu banyak ubah hala"],
  "the file is too large": ["文件太大", "fail terlalu besar"],
  "updates need an https:// server address in server-url.txt": ["更新需要在 server-url.txt 中填写 https:// 服务器地址", "kemas kini memerlukan alamat pelayan https:// dalam server-url.txt"],
  "version.json names no version or no programs": ["version.json 中没有版本或程序", "version.json tidak menamakan versi atau program"],
  "This copy of Quillomar was built without the WhatsApp connection library, so it cannot link numbers. Start it with WA_MOCK=1 to try it without WhatsApp.": ["此版本的 Quillomar 在构建时没有包含 WhatsApp 连接库，因此无法关联号码。请用 WA_MOCK=1 启动，在没有 WhatsApp 的情况下试用。", "Salinan Quillomar ini dibina tanpa pustaka sambungan WhatsApp, jadi ia tidak boleh memautkan nombor. Mulakannya dengan WA_MOCK=1 untuk mencubanya tanpa WhatsApp."],
  "Updates unavailable": ["无法获取更新", "Kemas kini tidak tersedia"],
  "{n} new reply on your other numbers.": ["您的其他号码有 {n} 条新回复。", "{n} balasan baharu pada nombor anda yang lain."],
  "{n} new replies on your other numbers.": ["您的其他号码有 {n} 条新回复。", "{n} balasan baharu pada nombor anda yang lain."],
  "Show all numbers": ["显示所有号码", "Tunjukkan semua nombor"],
  "Open Quillomar from its shortcut.": ["请从 Quillomar 的快捷方式打开它。", "Buka Quillomar daripada pintasannya."],
  "The challenge must be 32 to 128 hex digits.": ["挑战值必须是 32 到 128 位十六进制数字。", "Cabaran mesti 32 hingga 128 digit perenambelasan."],
  "Open the data folder": ["打开数据文件夹", "Buka folder data"],
  "Open the program's folder": ["打开程序所在文件夹", "Buka folder program"],
  "Put contact files (CSV or Excel) in the program's folder to import them.": ["把联系人文件（CSV 或 Excel）放进程序所在文件夹即可导入。", "Letakkan fail kenalan (CSV atau Excel) dalam folder program untuk mengimportnya."],
  "The folder could not be found.": ["找不到该文件夹。", "Folder tidak dapat ditemui."],
  // The send screen's placeholder notes, estimates and confirm step
  "Use single braces: {vars}": ["请使用单层花括号：{vars}", "Gunakan kurungan tunggal: {vars}"],
  "Write the column as it is spelt: {vars}": ["请按列名的原样书写：{vars}", "Tulis lajur seperti ejaannya: {vars}"],
  "limit reached today": ["今日已达上限", "had dicapai hari ini"],
  "sent {n} of {cap} today": ["今日已发送 {n} / {cap}", "dihantar {n} daripada {cap} hari ini"],
  "{time}: the number sends {n} a day": ["{time}：该号码每天发送 {n} 条", "{time}: nombor ini menghantar {n} sehari"],
  "It should finish around {when}.": ["预计在 {when} 左右完成。", "Dijangka selesai sekitar {when}."],
  "Should finish around {when}.": ["预计在 {when} 左右完成。", "Dijangka selesai sekitar {when}."],
  "That is more than a week: send to fewer people, or raise the daily limit of the number on the Accounts tab.": ["这需要一周以上：请减少发送人数，或在“账号”标签页提高该号码的每日上限。", "Ini mengambil masa lebih seminggu: hantar kepada lebih sedikit orang, atau naikkan had harian nombor ini di tab Akaun."],
  "{n} person": ["{n} 人", "{n} orang"],
  "{n} people": ["{n} 人", "{n} orang"],
  "To everyone: {people}": ["发给所有人：{people}", "Kepada semua: {people}"],
  "To {tags}: {people}": ["发给 {tags}：{people}", "Kepada {tags}: {people}"],
  "{n} person has no {column}, so their message has nothing there.": ["{n} 人没有 {column}，所以他们的消息中该处为空。", "{n} orang tiada {column}, jadi mesej mereka kosong di situ."],
  "{n} people have no {column}, so their message has nothing there.": ["{n} 人没有 {column}，所以他们的消息中该处为空。", "{n} orang tiada {column}, jadi mesej mereka kosong di situ."],
  "Waits for its sending hours (from {time})": ["等待发送时段（从 {time} 开始）", "Menunggu waktu penghantarannya (dari {time})"],
  "{time} left": ["还剩{time}", "{time} lagi"],
  "Another import is running. Try again when it has finished.": ["另一个导入正在进行。请等它完成后再试。", "Import lain sedang berjalan. Cuba lagi apabila ia selesai."],
  "Request body too large": ["请求内容太大", "Kandungan permintaan terlalu besar"],
  "Quillomar needs Windows 10 or later to reach WhatsApp.": ["Quillomar 需要 Windows 10 或更高版本才能连接 WhatsApp。", "Quillomar memerlukan Windows 10 atau lebih baharu untuk menghubungi WhatsApp."],
  "Updates are off in this build": ["此版本已关闭更新", "Kemas kini dimatikan dalam binaan ini"],
  "Only CSV, Excel (.xlsx) or contact card (.vcf) files can be imported.": ["只能导入 CSV、Excel（.xlsx）或联系人名片（.vcf）文件。", "Hanya fail CSV, Excel (.xlsx) atau kad kenalan (.vcf) boleh diimport."],
  "The file has a header row but no contacts under it.": ["文件有标题行，但其下没有联系人。", "Fail ini mempunyai baris tajuk tetapi tiada kenalan di bawahnya."],
  "This contact card file could not be read. Export the contacts again as a .vcf file and try again.": ["无法读取此联系人名片文件。请重新将联系人导出为 .vcf 文件后再试。", "Fail kad kenalan ini tidak dapat dibaca. Eksport kenalan sekali lagi sebagai fail .vcf dan cuba lagi."],
  "The chosen sheet is not in this file": ["所选工作表不在此文件中", "Helaian yang dipilih tiada dalam fail ini"],
  "The chosen phone column is not in this file": ["所选电话列不在此文件中", "Lajur telefon yang dipilih tiada dalam fail ini"],
  "no number": ["没有号码", "tiada nombor"],
  "not a phone number": ["不是电话号码", "bukan nombor telefon"],
  "needs a country code": ["需要国家代码", "perlukan kod negara"],
  "too short": ["太短", "terlalu pendek"],
  "too long": ["太长", "terlalu panjang"],
  "Sending the file… {pct}%": ["正在发送文件… {pct}%", "Menghantar fail… {pct}%"],
  "Importing…": ["正在导入…", "Sedang mengimport…"],
  "Reading the file…": ["正在读取文件…", "Membaca fail…"],
  "Phone number": ["电话号码", "Nombor telefon"],
  "Variable": ["变量", "Pemboleh ubah"],
  "Not imported": ["不导入", "Tidak diimport"],
  "Sheet": ["工作表", "Helaian"],
  "Phone column": ["电话列", "Lajur telefon"],
  "Choose the phone column": ["选择电话列", "Pilih lajur telefon"],
  "Column": ["列", "Lajur"],
  "Used as": ["用作", "Digunakan sebagai"],
  "The first rows, as they will be stored": ["前几行，将按此保存", "Baris pertama, seperti yang akan disimpan"],
  "Row": ["行", "Baris"],
  "Skipped: {reason}": ["跳过：{reason}", "Dilangkau: {reason}"],
  "Empty row": ["空行", "Baris kosong"],
  "Repeats an earlier row": ["与前面的行重复", "Mengulangi baris sebelumnya"],
  "Already in contacts: updated": ["已在联系人中：将更新", "Sudah ada dalam kenalan: dikemas kini"],
  "New": ["新", "Baharu"],
  "{new} new, {update} already in contacts (updated), {repeat} repeated rows, {invalid} skipped, {blank} empty rows.": ["{new} 个新联系人，{update} 个已在联系人中（将更新），{repeat} 个重复行，{invalid} 个跳过，{blank} 个空行。", "{new} baharu, {update} sudah ada dalam kenalan (dikemas kini), {repeat} baris berulang, {invalid} dilangkau, {blank} baris kosong."],
  "No column was recognised as the phone number. Choose it above.": ["没有识别出电话号码列。请在上方选择。", "Tiada lajur dikenali sebagai nombor telefon. Pilih di atas."],
  "Reason": ["原因", "Sebab"],
  "{n} contact(s) imported: {created} new, {updated} updated, {repeats} repeated rows.": ["已导入 {n} 个联系人：{created} 个新的，{updated} 个已更新，{repeats} 个重复行。", "{n} kenalan diimport: {created} baharu, {updated} dikemas kini, {repeats} baris berulang."],
  "{bad} row(s) skipped because of their number.": ["{bad} 行因号码问题被跳过。", "{bad} baris dilangkau kerana nombornya."],
  "skipped rows": ["跳过的行", "baris dilangkau"],
  "Download the skipped rows": ["下载跳过的行", "Muat turun baris yang dilangkau"],
  "{n} empty row(s) were passed over.": ["跳过了 {n} 个空行。", "{n} baris kosong dilepasi."],
  "File": ["文件", "Fail"],
  "Updated": ["已更新", "Dikemas kini"],
  "Repeated rows": ["重复行", "Baris berulang"],
  "Empty rows": ["空行", "Baris kosong"],
  "Files in the app folder": ["应用文件夹中的文件", "Fail dalam folder aplikasi"],
  "Sections": ["栏目", "Bahagian"],
  "Number to show": ["显示的号码", "Nombor yang ditunjukkan"],
  "Filter by tag": ["按标签筛选", "Tapis mengikut tag"],
  "Search contacts": ["搜索联系人", "Cari kenalan"],
  "Search the inbox": ["搜索收件箱", "Cari dalam peti masuk"],
  "Your reply": ["您的回复", "Balasan anda"],
  "Send at": ["发送时间", "Hantar pada"],
};

// Server messages with variable parts. $1…$9 are the captured parts; a part
// that is itself a known message is translated as well.
var PATTERNS = [
  [/^(\d+) campaign\(s\) from this number still have messages waiting\. Delete them or let them finish first\.$/,
    '此号码还有 $1 个群发活动有等待发送的消息。请先删除它们或等它们发送完。',
    '$1 kempen daripada nombor ini masih mempunyai mesej yang menunggu. Padamkannya atau biarkan ia selesai dahulu.'],
  [/^Quillomar can link (\d+) numbers at most$/,
    'Quillomar 最多可关联 $1 个号码',
    'Quillomar boleh memautkan paling banyak $1 nombor'],
  [/^Rate must be 1–(\d+) per minute$/,
    '速度必须是每分钟 1–$1 条',
    'Kadar mestilah 1–$1 seminit'],
  [/^The wait between messages must be (\d+) seconds to (\d+) minutes$/,
    '消息之间的间隔必须在 $1 秒到 $2 分钟之间',
    'Selang antara mesej mestilah $1 saat hingga $2 minit'],
  [/^That number is already linked as “([^]*)”\. Scan with a different number\.$/,
    '这个号码已经以“$1”关联过了。请用另一个号码扫描。',
    'Nombor itu sudah dipautkan sebagai “$1”. Imbas dengan nombor yang lain.'],
  [/^WhatsApp refused the connection: ([^]*)$/,
    'WhatsApp 拒绝了连接：$1',
    'WhatsApp menolak sambungan: $1'],
  [/^Could not send the reply: ([^]*)$/,
    '无法发送回复：$1',
    'Tidak dapat menghantar balasan: $1'],
  [/^Could not send the test: ([^]*)$/,
    '无法发送测试消息：$1',
    'Tidak dapat menghantar ujian: $1'],
  [/^WhatsApp did not send the group list: ([^]*)$/,
    'WhatsApp 没有发送群组列表：$1',
    'WhatsApp tidak menghantar senarai kumpulan: $1'],
  [/^could not upload the attachment: ([^]*)$/,
    '无法上传附件：$1',
    'tidak dapat memuat naik lampiran: $1'],
  [/^attachment file is missing: ([^]*)$/,
    '附件文件不见了：$1',
    'fail lampiran tiada: $1'],
  [/^The server answered with an error \((\d+)\)\. Contact Ovenbird Studio\.$/,
    '服务器返回了错误（$1）。请联系 Ovenbird Studio。',
    'Pelayan menjawab dengan ralat ($1). Hubungi Ovenbird Studio.'],
  [/^could not place the new program: ([^]*)$/,
    '无法放置新程序：$1',
    'tidak dapat meletakkan program baharu: $1'],
  [/^could not replace the program: ([^]*)$/,
    '无法替换程序：$1',
    'tidak dapat menggantikan program: $1'],
  [/^download failed: server returned (\d+)$/,
    '下载失败：服务器返回 $1',
    'muat turun gagal: pelayan memulangkan $1'],
  [/^download failed: ([^]*)$/,
    '下载失败：$1',
    'muat turun gagal: $1'],
  [/^installed, but could not restart: please open Quillomar again \(([^]*)\)$/,
    '已安装，但无法重新启动：请重新打开 Quillomar（$1）',
    'telah dipasang, tetapi tidak dapat dimulakan semula: sila buka Quillomar semula ($1)'],
  [/^update (\S+) ignored: it is not signed with the Ovenbird Studio release key$/,
    '已忽略更新 $1：它没有使用 Ovenbird Studio 的发布密钥签名',
    'kemas kini $1 diabaikan: ia tidak ditandatangani dengan kunci keluaran Ovenbird Studio'],
  [/^version\.json has no usable SHA-256 for ([^]*)$/,
    'version.json 中没有 $1 可用的 SHA-256',
    'version.json tiada SHA-256 yang boleh digunakan untuk $1'],
  [/^My Number (\d+)$/,
    '我的号码 $1',
    'Nombor Saya $1']
];

// ---- choosing the language ----

var LANG = (function () {
  var stored = null;
  try { stored = localStorage.getItem('lang'); } catch (e) { stored = null; }
  if (stored && Object.prototype.hasOwnProperty.call(LANGS, stored)) return stored;
  var nav = String((navigator.languages && navigator.languages[0]) || navigator.language || '').toLowerCase();
  if (nav.indexOf('zh') === 0) return 'zh';
  if (nav.indexOf('ms') === 0) return 'ms';
  return 'en';
})();
document.documentElement.lang = LANG;
var LOCALE = LANG === 'zh' ? 'zh-CN-u-hc-h12' : LANG === 'ms' ? 'ms-MY' : undefined;
// Chinese sets words and sentences side by side and puts remarks in full-width
// parentheses.
var GAP = LANG === 'zh' ? '' : ' ';
function aside(text) { return LANG === 'zh' ? '（' + text + '）' : ' (' + text + ')'; }
var LANG_INDEX = { zh: 0, ms: 1 };

function word(text) {
  if (LANG === 'en' || !Object.prototype.hasOwnProperty.call(WORDS, text)) return '';
  return WORDS[text][LANG_INDEX[LANG]] || '';
}

function isIdeograph(ch) {
  if (!ch) return false;
  var c = ch.codePointAt(0);
  return c >= 0x3400 && c <= 0x9fff;
}

function t(text, values) {
  var out = word(text) || text;
  if (!values) return out;
  return out.replace(/( ?)\{([A-Za-z_][A-Za-z0-9_]*)\}( ?)/g, function (all, before, name, after, offset, whole) {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return all;
    var v = String(values[name] === null || values[name] === undefined ? '' : values[name]);
    if (LANG === 'zh' && v) {
      // Chinese runs words together: no space between two ideographs.
      if (before && isIdeograph(whole.charAt(offset - 1)) && isIdeograph(v.charAt(0))) before = '';
      var nextCh = whole.charAt(offset + all.length);
      if (after && isIdeograph(nextCh) && isIdeograph(Array.from(v).pop())) after = '';
    }
    return before + v + after;
  });
}

// A server message by its exact English wording; the variable parts of a
// pattern are themselves looked up, so a wrapped send error reads whole.
function tMsg(message) {
  if (LANG === 'en' || !message) return message;
  var m = String(message);
  var direct = word(m);
  if (direct) return direct;
  var i = LANG_INDEX[LANG];
  for (var k = 0; k < PATTERNS.length; k++) {
    var p = PATTERNS[k];
    var text = p[1 + i];
    if (!text) continue;
    var found = p[0].exec(m);
    if (!found) continue;
    return text.replace(/\$([1-9])/g, function (all, n) {
      var g = found[Number(n)];
      if (g === undefined) return all;
      return word(g) || g;
    });
  }
  return m;
}

// ---- translating the document as written ----

var NO_TRANSLATE = 'script, style, .brand, .lang-wrap, [data-notr]';

function squash(s) { return s.trim().replace(/\s+/g, ' '); }

function translateStatic(root) {
  if (LANG === 'en') return;
  root = root || document.body;
  if (!root) return;
  var rich = [];
  root.querySelectorAll('p, li, footer').forEach(function (el) {
    if (!el.children.length || el.closest(NO_TRANSLATE)) return;
    var tr = word(squash(el.innerHTML));
    if (tr) { el.innerHTML = tr; rich.push(el); }
  });
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, null);
  var nodes = [];
  for (var n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
  nodes.forEach(function (node) {
    var parent = node.parentElement;
    if (!parent || parent.closest(NO_TRANSLATE)) return;
    for (var r = 0; r < rich.length; r++) if (rich[r].contains(node)) return;
    var raw = node.nodeValue;
    var key = squash(raw);
    if (!key) return;
    var tr = word(key);
    if (!tr) return;
    var lead = raw.match(/^\s*/)[0], trail = raw.match(/\s*$/)[0];
    node.nodeValue = lead + tr + trail;
  });
  var attrs = ['placeholder', 'title', 'aria-label'];
  var all = [root].concat(Array.prototype.slice.call(root.querySelectorAll('*')));
  all.forEach(function (el) {
    if (!el.getAttribute || el.closest(NO_TRANSLATE)) return;
    attrs.forEach(function (a) {
      var v = el.getAttribute(a);
      if (!v) return;
      var tr = word(squash(v));
      if (tr) el.setAttribute(a, tr);
    });
  });
}

// ---- the language button and its menu ----

function setupLangButton(btn) {
  if (!btn) return;
  var wrap = btn.parentElement;
  btn.textContent = LANGS[LANG][0];
  // The spoken name starts with what the button shows, so speech control finds it.
  btn.setAttribute('aria-label', LANGS[LANG][0] + ' · ' + t('Language'));
  btn.setAttribute('aria-haspopup', 'menu');
  btn.setAttribute('aria-expanded', 'false');
  var menu = null;

  function items() { return menu ? Array.prototype.slice.call(menu.querySelectorAll('button')) : []; }
  function close(focusBtn) {
    if (!menu) return;
    menu.remove();
    menu = null;
    btn.setAttribute('aria-expanded', 'false');
    document.removeEventListener('mousedown', outside, true);
    if (focusBtn) btn.focus();
  }
  function outside(ev) { if (menu && !wrap.contains(ev.target)) close(false); }
  function choose(code) {
    try { localStorage.setItem('lang', code); } catch (e) { /* private mode */ }
    location.reload();
  }
  function open() {
    menu = document.createElement('div');
    menu.className = 'lang-menu';
    menu.setAttribute('role', 'menu');
    Object.keys(LANGS).forEach(function (code) {
      var b = document.createElement('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitemradio');
      b.setAttribute('aria-checked', code === LANG ? 'true' : 'false');
      b.dataset.lang = code;
      b.innerHTML = '<span class="tick">' + (code === LANG ? '✓' : '') + '</span><span>' + esc(LANGS[code][1]) + '</span>';
      b.addEventListener('click', function () { choose(code); });
      menu.appendChild(b);
    });
    menu.addEventListener('keydown', function (ev) {
      var list = items(), i = list.indexOf(document.activeElement);
      if (ev.key === 'ArrowDown') { ev.preventDefault(); list[(i + 1) % list.length].focus(); }
      else if (ev.key === 'ArrowUp') { ev.preventDefault(); list[(i - 1 + list.length) % list.length].focus(); }
      else if (ev.key === 'Escape') { ev.preventDefault(); close(true); }
      else if (ev.key === 'Tab') { close(false); }
    });
    wrap.appendChild(menu);
    btn.setAttribute('aria-expanded', 'true');
    document.addEventListener('mousedown', outside, true);
    var cur = menu.querySelector('[aria-checked=true]') || items()[0];
    cur.focus();
  }
  btn.addEventListener('click', function () { if (menu) close(true); else open(); });
  btn.addEventListener('keydown', function (ev) {
    if ((ev.key === 'ArrowDown' || ev.key === 'Enter' || ev.key === ' ') && !menu) { ev.preventDefault(); open(); }
  });
}
