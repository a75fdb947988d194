// The Quillmar agent's part of the shell: text committed through the shell's input method,
// offered on the session bus as org.quillmar.Shell (object /org/quillmar/Shell).
'use strict';

const { Gio } = imports.gi;
const Main = imports.ui.main;

const kInterface = `<node>
  <interface name="org.quillmar.Shell1">
    <method name="CommitText">
      <arg type="s" direction="in" name="text"/>
      <arg type="b" direction="out" name="committed"/>
    </method>
  </interface>
</node>`;

// The longest text one call commits, in UTF-16 units (the agent sends chunks well below it).
const kMaxText = 4096;
// Control characters have keys of their own, which the agent types as keys: none is committed.
const kControls = /[\u0000-\u001f\u007f-\u009f]/;

class Shell {
  // Commits `text` to the focused text field as the input method would; false (nothing
  // committed) for an empty or too long text or one that holds a control character.
  CommitText(text) {
    if (typeof text !== 'string' || text.length === 0 || text.length > kMaxText || kControls.test(text))
      return false;
    Main.inputMethod.commit(text);
    return true;
  }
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
