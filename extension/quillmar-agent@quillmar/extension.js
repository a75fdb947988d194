// The Quillmar agent's part of the shell, offered on the session bus as org.quillmar.Shell
// (object /org/quillmar/Shell): text committed through the shell's input method, the list of
// application windows with their frames, and activating one of them.
'use strict';

const { Gio, Meta, Shell: ShellLib } = imports.gi;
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
  </interface>
</node>`;

// The longest text one call commits, in UTF-16 units (the agent sends chunks well below it).
const kMaxText = 4096;
// Control characters have keys of their own, which the agent types as keys: none is committed.
const kControls = /[\u0000-\u001f\u007f-\u009f]/;

class Shell {
  // Whether a text field has the input method's focus: a commit reaches only that.
  CanCommit() {
    return Main.inputMethod.currentFocus !== null;
  }

  // Commits `text` to the focused text field as the input method would; false (nothing
  // committed) for an empty or too long text, one that holds a control character, or when no
  // text field has the input method's focus.
  CommitText(text) {
    if (typeof text !== 'string' || text.length === 0 || text.length > kMaxText || kControls.test(text))
      return false;
    if (!this.CanCommit())
      return false;
    Main.inputMethod.commit(text);
    return true;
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

function init() {}

function enable() {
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
}
