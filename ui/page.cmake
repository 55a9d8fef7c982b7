# The page's source files. The page script and the style sheet are each
# written as several files, one per area, and joined in this fixed order into
# the one served /app.js and /style.css. Later files may use what earlier
# ones declare; start.js comes last because it starts the page.
set(OSTREL_PAGE_SCRIPTS
  state.js       # global state, the command bridge, screens and boot
  helpers.js     # display and input helpers shared by every page
  dialog.js      # the one dialog and the animated QR player
  firstrun.js    # welcome, create, confirm, restore, setup
  unlock.js      # unlock, lock and the idle lock
  frame.js       # app frame, render, records, Overview
  actions.js     # action forms, review and signing, Guardian
  sync.js        # Sync page and the camera scanner
  send.js        # Send, address book, Receive
  agents.js      # Agents page
  activity.js    # Activity page and export
  backup.js      # Backup page and print sheets
  checkup.js     # Checkup page
  settings.js    # Settings page and the offline proof
  preview.js     # sample answers outside the host
  start.js       # shared handlers, then boot
)
set(OSTREL_PAGE_STYLES
  base.css       # fonts, palette, type, buttons, fields, panels, pills, chips
  screens.css    # first-run and unlock screens
  frame.css      # app frame, side bar, Overview
  dialog.css     # dialog, backdrop, QR player
  acting.css     # Send, Receive, Guardian, Sync and the camera box
  records.css    # Agents, Activity, Backup, Checkup
  settings.css   # Settings and the offline proof
  layout.css     # breakpoints and reduced motion
  print.css      # print sheets: only the print area prints
)
# Copied as they are.
set(OSTREL_PAGE_STATIC index.html mark.png
  art/b-airgap.png art/b-chain.png art/b-gate.png art/b-keys.png art/b-legion.png
  art/b-river.png art/b-tower.png art/gate-tall.png art/keys-tall.png art/side.png
  art/tablet.png art/unlock.png art/welcome.png)
