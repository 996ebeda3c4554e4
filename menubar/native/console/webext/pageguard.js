(function (post, allowed, own, panel, opening, capture) {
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
var heard = trackAudio();
Object.defineProperty(media, 'getUserMedia', { configurable: true, enumerable: true, writable: false,
  value: function getUserMedia(c) {
    if (!allowed()) return Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
    return heard(apply(original, this, [c])); } });
function trackAudio() {
  var Track = window.MediaStreamTrack && MediaStreamTrack.prototype;
  var Stream = window.MediaStream && MediaStream.prototype;
  var then = Promise.prototype.then;
  if (!Track || !Stream) return function (p) { return p; };
  var state = Object.getOwnPropertyDescriptor(Track, 'readyState').get;
  var audioOf = Stream.getAudioTracks;
  var listen = EventTarget.prototype.addEventListener;
  var has = Set.prototype.has, add = Set.prototype.add, drop = Set.prototype.delete, each = Set.prototype.forEach;
  var held = new Set();
  var live = false;
  var recount = function () {
    var count = 0;
    apply(each, held, [function (t) { if (apply(state, t, []) === 'live') count++; else apply(drop, held, [t]); }]);
    if ((count > 0) === live) return;
    live = count > 0;
    capture(live);
  };
  var hold = function (t) {
    if (apply(has, held, [t])) return;
    apply(add, held, [t]);
    apply(listen, t, ['ended', recount]);
  };
  var holdAll = function (stream) {
    var tracks = apply(audioOf, stream, []);
    for (var i = 0; i < tracks.length; i++) hold(tracks[i]);
    recount();
  };
  var wrap = function (proto, name, after) {
    var kept = proto[name];
    Object.defineProperty(proto, name, { configurable: true, enumerable: true, writable: false,
      value: function () { var r = apply(kept, this, arguments); after(this, r); return r; } });
  };
  wrap(Track, 'stop', function () { recount(); });
  wrap(Track, 'clone', function (t, copy) { if (apply(has, held, [t])) { hold(copy); recount(); } });
  wrap(Stream, 'clone', function (s, copy) {
    var tracks = apply(audioOf, s, []);
    for (var i = 0; i < tracks.length; i++) if (apply(has, held, [tracks[i]])) return holdAll(copy); });
  return function (p) {
    return apply(then, p, [function (stream) { try { holdAll(stream); } catch (e) {} return stream; }]); };
}
})
