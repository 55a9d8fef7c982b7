// Action forms, review and signing; the Guardian page.
