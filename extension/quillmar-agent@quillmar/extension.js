// The Quillmar agent's part of the shell, offered on the session bus as org.quillmar.Shell
// (object /org/quillmar/Shell): text committed through the shell's input method, the list of
// application windows with their frames, activating one of them, where the pointer is, and the
// stage's pixels written into a file the caller opened and passes, and sprites: click-through
// images above everything that a caller keeps, shows, moves and fades (the agent's arrow).
'use strict';

const { Clutter, Cogl, Gio, GLib, Meta, Shell: ShellLib, St } = imports.gi;
const Main = imports.ui.main;

const kInterface = `<node>
  <interface name="org.quillmar.Shell1">
    <method name="CommitText">
      <arg type="s" direction="in" name="text"/>
      <arg type="b" direction="out" name="committed"/>
    </method>
    <method name="CanCommit">
      <arg type="b" direction="out" name="focused"/>
    </method>
    <method name="Windows">
      <arg type="s" direction="out" name="windows"/>
    </method>
    <method name="Activate">
      <arg type="t" direction="in" name="id"/>
      <arg type="b" direction="out" name="activated"/>
    </method>
    <method name="Pointer">
      <arg type="i" direction="out" name="x"/>
      <arg type="i" direction="out" name="y"/>
    </method>
    <method name="Screenshot">
      <arg type="i" direction="in" name="x"/>
      <arg type="i" direction="in" name="y"/>
      <arg type="i" direction="in" name="width"/>
      <arg type="i" direction="in" name="height"/>
      <arg type="b" direction="in" name="pointer"/>
      <arg type="h" direction="in" name="image"/>
      <arg type="b" direction="out" name="written"/>
      <arg type="i" direction="out" name="area_x"/>
      <arg type="i" direction="out" name="area_y"/>
      <arg type="i" direction="out" name="area_width"/>
      <arg type="i" direction="out" name="area_height"/>
    </method>
    <method name="SpriteNew">
      <arg type="u" direction="out" name="sprite"/>
    </method>
    <method name="SpriteKeep">
      <arg type="u" direction="in" name="sprite"/>
      <arg type="i" direction="in" name="width"/>
      <arg type="i" direction="in" name="height"/>
      <arg type="ay" direction="in" name="pixels"/>
      <arg type="u" direction="out" name="image"/>
    </method>
    <method name="SpriteDrop">
      <arg type="u" direction="in" name="sprite"/>
      <arg type="u" direction="in" name="image"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="SpriteShow">
      <arg type="u" direction="in" name="sprite"/>
      <arg type="u" direction="in" name="image"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="SpriteOpacity">
      <arg type="u" direction="in" name="sprite"/>
      <arg type="d" direction="in" name="opacity"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="SpritePlace">
      <arg type="u" direction="in" name="sprite"/>
      <arg type="i" direction="in" name="x"/>
      <arg type="i" direction="in" name="y"/>
      <arg type="i" direction="in" name="width"/>
      <arg type="i" direction="in" name="height"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="SpriteMove">
      <arg type="u" direction="in" name="sprite"/>
      <arg type="i" direction="in" name="x"/>
      <arg type="i" direction="in" name="y"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="SpriteRaise">
      <arg type="u" direction="in" name="sprite"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="SpriteUnmap">
      <arg type="u" direction="in" name="sprite"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="SpritesHidden">
      <arg type="b" direction="in" name="hidden"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="SpriteFree">
      <arg type="u" direction="in" name="sprite"/>
      <arg type="b" direction="out" name="done"/>
    </method>
  </interface>
</node>`;

// The longest text one call commits, in UTF-16 units (the agent sends chunks well below it).
const kMaxText = 4096;
// Control characters have keys of their own, which the agent types as keys: none is committed.
const kControls = /[\u0000-\u001f\u007f-\u009f]/;
// The longest side of an area Screenshot takes, in the stage's pixels.
const kMaxSide = 16384;
// What one caller may keep: sprites, images a sprite, and an image's longest side.
const kMaxSprites = 8;
const kMaxImages = 256;
const kMaxImageSide = 2048;

class Shell {
  // Whether a text field has the input method's focus: a commit reaches only that.
  CanCommit() {
    return Main.inputMethod.currentFocus !== null;
  }

  // Commits `text` to the focused text field as the input method would; false (nothing
  // committed) for an empty or too long text, one that holds a control character, or when no
  // text field has the input method's focus. The commit is an event of the shell's main loop,
  // handed to the client in order with the keys' events, and the client applies it at the
  // `done` that mutter sends from an idle of its own just after. So the commit waits (at the
  // lowest priority) until the events already queued, the keys sent just before among them,
  // have gone to the client, and the answer waits until that `done` has: keys the agent sends
  // after the answer then follow the committed text.
  CommitTextAsync([text], invocation) {
    if (typeof text !== 'string' || text.length === 0 || text.length > kMaxText || kControls.test(text) ||
        !this.CanCommit()) {
      answer(invocation, false);
      return;
    }
    GLib.idle_add(GLib.PRIORITY_LOW, () => {
      if (!this.CanCommit()) {
        answer(invocation, false);
        return GLib.SOURCE_REMOVE;
      }
      Main.inputMethod.commit(text);
      GLib.idle_add(GLib.PRIORITY_LOW, () => {
        answer(invocation, true);
        return GLib.SOURCE_REMOVE;
      });
      return GLib.SOURCE_REMOVE;
    });
  }

  // The application windows front to back, as JSON: id, app_id (its desktop entry without
  // ".desktop", "" without one), app_name, pid, title, the frame (x, y, w, h in the layout's
  // logical pixels), focused, minimized.
  Windows() {
    return JSON.stringify(applicationWindows().map(describe));
  }

  // Activates (and unminimizes) the application window `id` of Windows(); false when none has it.
  Activate(id) {
    const w = applicationWindows().find(candidate => candidate.get_id() === id);
    if (w === undefined)
      return false;
    Main.activateWindow(w);
    return true;
  }

  // Sprites, each the caller's own: only the bus name that made one reaches it, and a caller's
  // sprites go with its name. A refused call (no such sprite of the caller's, a bad image)
  // answers false, or 0 for the new ones.
  SpriteNewAsync(params, invocation) {
    invocation.return_value(new GLib.Variant('(u)', [sprites.create(invocation.get_sender())]));
  }

  SpriteKeepAsync([id, width, height, pixels], invocation) {
    const image = sprites.use(invocation, id, sprite => sprite.keep(width, height, pixels), 0);
    invocation.return_value(new GLib.Variant('(u)', [image]));
  }

  SpriteDropAsync([id, image], invocation) { answer(invocation, sprites.use(invocation, id, s => s.drop(image))); }
  SpriteShowAsync([id, image], invocation) { answer(invocation, sprites.use(invocation, id, s => s.show(image))); }
  SpriteOpacityAsync([id, opacity], invocation) {
    answer(invocation, sprites.use(invocation, id, s => s.opacity(opacity)));
  }
  SpritePlaceAsync([id, x, y, width, height], invocation) {
    answer(invocation, sprites.use(invocation, id, s => s.place(x, y, width, height)));
  }
  SpriteMoveAsync([id, x, y], invocation) { answer(invocation, sprites.use(invocation, id, s => s.move(x, y))); }
  SpriteRaiseAsync([id], invocation) { answer(invocation, sprites.use(invocation, id, s => s.raise())); }
  SpriteUnmapAsync([id], invocation) { answer(invocation, sprites.use(invocation, id, s => s.unmap())); }
  SpriteFreeAsync([id], invocation) { answer(invocation, sprites.free(invocation.get_sender(), id)); }
  // Takes all of the caller's sprites off the stage (for a screenshot of what lies below), or
  // puts back those that were shown; the stage is painted anew for every screenshot.
  SpritesHiddenAsync([hidden], invocation) { answer(invocation, sprites.hideAll(invocation.get_sender(), hidden)); }

  // Where the pointer is, in the stage's (the layout's logical) pixels.
  Pointer() {
    const [x, y] = global.get_pointer();
    return [x, y];
  }

  // Writes a PNG of the stage's area (x, y, width, height in the layout's logical pixels, lying
  // on the stage) into the file descriptor `image` that the caller passes with the call, and
  // answers with the area the image shows: true and that area once the whole image is written,
  // false (nothing written) for an area off the stage or without the descriptor. With `pointer`
  // the whole stage is taken with the pointer drawn in, and the area is the stage's. The
  // extension opens no file by name: only what the caller passed is written, and closed after.
  ScreenshotAsync([x, y, width, height, pointer, image], invocation) {
    const refuse = () => invocation.return_value(new GLib.Variant('(biiii)', [false, 0, 0, 0, 0]));
    // The descriptors are taken out of the message, so that none stays open in the shell until
    // the message is collected: the one named is written and closed, the others closed at once.
    const list = invocation.get_message().get_unix_fd_list();
    const fds = list !== null ? list.steal_fds() : [];
    for (let i = 0; i < fds.length; ++i) {
      if (i !== image)
        GLib.close(fds[i]);
    }
    if (!Number.isInteger(image) || image < 0 || image >= fds.length) {
      refuse();
      return;
    }
    let stream;
    try {
      stream = new Gio.UnixOutputStream({ fd: fds[image], close_fd: true });
    } catch (e) {
      GLib.close(fds[image]);
      refuse();
      return;
    }
    const [stageWidth, stageHeight] = global.stage.get_size();
    const inside = [x, y, width, height].every(Number.isInteger) && width > 0 && height > 0 && width <= kMaxSide &&
                   height <= kMaxSide && x >= 0 && y >= 0 && x + width <= stageWidth && y + height <= stageHeight;
    if (!inside) {
      stream.close(null);
      refuse();
      return;
    }
    // The image shows the asked area, or the whole stage with the pointer; its pixels are the
    // stage's own, so that an area on a scaled monitor gives more of them than it has points.
    const area = pointer ? [0, 0, stageWidth, stageHeight] : [x, y, width, height];
    const done = (finish) => (source, result) => {
      let written = false;
      try {
        written = finish(source, result) !== false;
      } catch (e) {
        written = false;
      }
      try {
        stream.close(null);
      } catch (e) {
        written = false;
      }
      invocation.return_value(new GLib.Variant('(biiii)', written ? [true, ...area] : [false, 0, 0, 0, 0]));
    };
    const shooter = new ShellLib.Screenshot();
    if (pointer)
      shooter.screenshot(true, stream, done((source, result) => source.screenshot_finish(result)));
    else
      shooter.screenshot_area(x, y, width, height, stream,
                              done((source, result) => source.screenshot_area_finish(result)));
  }
}

function answer(invocation, done) { invocation.return_value(new GLib.Variant('(b)', [done === true])); }

// One sprite: an actor above the windows and the shell's own chrome that takes no input (clicks
// go to what lies below), showing one of the images it keeps, at its own size, from its corner.
class Sprite {
  constructor() {
    this._images = new Map();
    this._next = 1;
    this._shown = false;
    this._hidden = false;
    this._actor = new St.Widget({ reactive: false, can_focus: false, track_hover: false, visible: false });
    this._actor.set_content_gravity(Clutter.ContentGravity.TOP_LEFT);
    this._actor.set_content_scaling_filters(Clutter.ScalingFilter.NEAREST, Clutter.ScalingFilter.NEAREST);
    Main.layoutManager.addTopChrome(this._actor, { affectsInputRegion: false, trackFullscreen: false });
  }

  // `pixels`: width x height premultiplied 0xAARRGGBB words in the machine's order (B, G, R, A
  // bytes on little-endian machines), row after row.
  keep(width, height, pixels) {
    if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 || width > kMaxImageSide ||
        height > kMaxImageSide || this._images.size >= kMaxImages || pixels.length !== width * height * 4)
      return 0;
    const content = St.ImageContent.new_with_preferred_size(width, height);
    const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
    const format = littleEndian ? Cogl.PixelFormat.BGRA_8888_PRE : Cogl.PixelFormat.ARGB_8888_PRE;
    try {
      content.set_data(pixels, format, width, height, width * 4);
    } catch (e) {
      return 0;
    }
    const image = this._next++;
    this._images.set(image, content);
    return image;
  }

  drop(image) {
    if (!this._images.has(image) || this._actor.content === this._images.get(image))
      return false;
    this._images.delete(image);
    return true;
  }

  show(image) {
    const content = this._images.get(image);
    if (content === undefined)
      return false;
    this._actor.set_content(content);
    return true;
  }

  opacity(opacity) {
    if (!(opacity >= 0 && opacity <= 1))
      return false;
    this._actor.opacity = Math.round(opacity * 255);
    return true;
  }

  place(x, y, width, height) {
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
      return false;
    this._actor.set_position(x, y);
    this._actor.set_size(width, height);
    return true;
  }

  move(x, y) {
    this._actor.set_position(x, y);
    return true;
  }

  raise() {
    this._shown = true;
    if (!this._hidden)
      this._actor.show();
    const parent = this._actor.get_parent();
    if (parent !== null)
      parent.set_child_above_sibling(this._actor, null);
    return true;
  }

  unmap() {
    this._shown = false;
    this._actor.hide();
    return true;
  }

  // Off the stage while `hidden`, whatever raise and unmap ask meanwhile; then as they left it.
  setHidden(hidden) {
    this._hidden = hidden;
    this._actor.visible = this._shown && !hidden;
  }

  destroy() {
    Main.layoutManager.removeChrome(this._actor);
    this._actor.destroy();
    this._images.clear();
  }
}

// The sprites by the bus name of the caller that made them; a name that leaves the bus takes
// its sprites off the screen.
class Sprites {
  constructor() {
    this._owners = new Map();
    this._next = 1;
    this._watch = Gio.DBus.session.signal_subscribe('org.freedesktop.DBus', 'org.freedesktop.DBus',
                                                   'NameOwnerChanged', '/org/freedesktop/DBus', null,
                                                   Gio.DBusSignalFlags.NONE, (...args) => {
                                                     const [name, , owner] = args[5].deep_unpack();
                                                     if (owner === '')
                                                       this.freeAll(name);
                                                   });
  }

  create(owner) {
    let mine = this._owners.get(owner);
    if (mine === undefined) {
      mine = new Map();
      this._owners.set(owner, mine);
    }
    if (mine.size >= kMaxSprites)
      return 0;
    const id = this._next++;
    mine.set(id, new Sprite());
    return id;
  }

  // `fn` applied to the caller's sprite `id`, or `refused` when the caller has none such.
  use(invocation, id, fn, refused = false) {
    const mine = this._owners.get(invocation.get_sender());
    const sprite = mine !== undefined ? mine.get(id) : undefined;
    return sprite !== undefined ? fn(sprite) : refused;
  }

  free(owner, id) {
    const mine = this._owners.get(owner);
    if (mine === undefined || !mine.has(id))
      return false;
    mine.get(id).destroy();
    mine.delete(id);
    return true;
  }

  hideAll(owner, hidden) {
    const mine = this._owners.get(owner);
    if (mine !== undefined) {
      for (const sprite of mine.values())
        sprite.setHidden(hidden);
    }
    return true;
  }

  freeAll(owner) {
    const mine = this._owners.get(owner);
    if (mine === undefined)
      return;
    for (const sprite of mine.values())
      sprite.destroy();
    this._owners.delete(owner);
  }

  destroy() {
    for (const owner of [...this._owners.keys()])
      this.freeAll(owner);
    Gio.DBus.session.signal_unsubscribe(this._watch);
  }
}

// The application windows of every workspace, front to back.
function applicationWindows() {
  const windows = global.display.get_tab_list(Meta.TabList.NORMAL_ALL, null);
  return global.display.sort_windows_by_stacking(windows).reverse();
}

function describe(w) {
  const app = ShellLib.WindowTracker.get_default().get_window_app(w);
  const id = app !== null ? app.get_id() : '';
  const frame = w.get_frame_rect();
  return {
    id: w.get_id(),
    app_id: id.endsWith('.desktop') ? id.slice(0, -'.desktop'.length) : '',
    app_name: app !== null ? app.get_name() || '' : '',
    pid: w.get_pid(),
    title: w.get_title() || '',
    x: frame.x,
    y: frame.y,
    w: frame.width,
    h: frame.height,
    focused: w.has_focus(),
    minimized: w.minimized,
  };
}

let exported = null;
let nameId = 0;
let sprites = null;

function init() {}

function enable() {
  sprites = new Sprites();
  exported = Gio.DBusExportedObject.wrapJSObject(kInterface, new Shell());
  exported.export(Gio.DBus.session, '/org/quillmar/Shell');
  nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.quillmar.Shell', Gio.BusNameOwnerFlags.NONE, null,
                                          null);
}

function disable() {
  if (nameId !== 0)
    Gio.bus_unown_name(nameId);
  nameId = 0;
  if (exported !== null)
    exported.unexport();
  exported = null;
  if (sprites !== null)
    sprites.destroy();
  sprites = null;
}
