(function (post, allowed, own, panel, opening) {
var apply = Reflect.apply;
var handler = Object.freeze({ postMessage: function (m) { post(m); } });
Object.defineProperty(window, 'webkit', { configurable: true, enumerable: false, writable: false,
  value: Object.freeze({ messageHandlers: Object.freeze({ mirravelDesktop: handler }) }) });
var activation = navigator.userActivation;
var active = window.UserActivation &&
  Object.getOwnPropertyDescriptor(UserActivation.prototype, 'isActive').get;
var clicked = function () { return !!(activation && active && apply(active, activation, [])); };
var openWindow = window.open;
Object.defineProperty(window, 'open', { configurable: true, enumerable: true, writable: false,
  value: function open() {
    var mine = own();
    if (!mine && !clicked()) return null;
    if (!mine) return apply(openWindow, this, arguments);
    opening(true);
    try { return apply(openWindow, this, arguments); } finally { opening(false); } } });
['alert', 'confirm', 'prompt'].forEach(function (name) {
  var shown = window[name];
  Object.defineProperty(window, name, { configurable: true, enumerable: true, writable: false,
    value: function () { panel(); return apply(shown, this, arguments); } }); });
var media = window.MediaDevices && window.MediaDevices.prototype;
if (!media || typeof media.getUserMedia !== 'function') return;
var original = media.getUserMedia;
Object.defineProperty(media, 'getUserMedia', { configurable: true, enumerable: true, writable: false,
  value: function getUserMedia(c) {
    if (!allowed()) return Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
    return apply(original, this, [c]); } });
})
