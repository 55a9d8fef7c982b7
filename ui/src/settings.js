// The Settings page and the offline proof.
