(function(a){
 if (self.origin !== a[0] || window.mirravelDesktop) return;
var post = function (m) { window.webkit.messageHandlers.mirravelDesktop.postMessage(m); };
window.mirravelDesktop = Object.freeze({
 platform: 'macos',
 version: a[1],
 lb: (a[2] > 0 && a[3] ? { port: a[2], hash: a[3] } : null),
 openExternal: function (u) { post({ open: String(u) }); }
 });
var N = function (t, o) {
 o = o || {};
 this.title = String(t);
 this.body = String(o.body || '');
 post({ notify: { title: this.title, body: this.body } });
 };
N.prototype.close = function () {};
 N.prototype.addEventListener = function () {};
 N.prototype.removeEventListener = function () {};
N.permission = 'granted';
 N.requestPermission = function (cb) {
 if (cb) cb('granted');
 return Promise.resolve('granted');
 };
window.Notification = N;
})
