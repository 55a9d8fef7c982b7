// The one dialog (review, signing, messages) and the animated QR player.
