// For the end-to-end tests only: the Shell answers Eval and Screenshot
// calls from any client of the session bus, and starts on the desktop
// rather than in the overview.
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

export default class UnsafeMode extends Extension {
    enable() {
        global.context.unsafe_mode = true;
        if (Main.layoutManager._startingUp)
            Main.layoutManager.connectObject('startup-complete', () => Main.overview.hide(), this);
        else
            Main.overview.hide();
    }

    disable() {
        Main.layoutManager.disconnectObject(this);
        global.context.unsafe_mode = false;
    }
}
