// ---------------------------------------------------------------------------------------------
// The logo and branding controls: the logo file, its switch and thumbnail, and the branding text,
// position and timing. The image, the switch and the texts undo brings back are the edit's; the
// branding settings are read from their controls (logoSettings), which the preview and the
// export images draw from.
// ---------------------------------------------------------------------------------------------

const Logo = (() => {
const api = Object.freeze({
  // Start-up.
  initLogo,
  // The branding text, position and timing as the controls hold them.
  logoSettings,
  // For the project document: a logo data URL to decode and adopt, and the timing rows.
  adoptLogoDataUrl, applyLogoTimingRows,
  // Its part of HomilEditor (the page's tests and tools).
  editorApi: Object.freeze({
    adoptLogoDataUrl,
    logoState: () => ({ enabled: edit.logoEnabled(), hasImage: !!edit.logoImage(), dataUrl: edit.logoDataUrl(), ...logoSettings() }),
  }),
});

const { $, setSelectIfOffered } = Head;

const OVERLAY_TEXTS = {
  logoOn: 'Logo Overlay: On',
  logoOff: 'Enable Logo & Branding Overlay',
  logoOffFirst: 'Enable Branding & Logo Overlay',
};

// Whether the switch was ever used (or a project set it): its off label changes after that.
let logoSwitchUsed = false;

// The branding text, position and timing as the controls hold them.
function logoSettings() {
  const text = $('logoTextInput');
  const position = $('logoPositionSelect');
  const timing = $('logoTimingSelect');
  const start = $('logoStartInput');
  const end = $('logoEndInput');
  return {
    text: text ? text.value : '',
    position: position ? position.value : 'top-right',
    timing: timing ? timing.value : 'entire',
    startTime: start ? start.value : '00:00.00',
    endTime: end ? end.value : '05:00.00',
  };
}

// Decodes a logo data URL; once decoded it becomes the logo. Answers whether it did.
const { imageDataUrlComplete, decodeImage } = HomilImage;

// The engine fires load for a truncated file too, and would burn it in blank: only a whole file
// whose decode() succeeds becomes the logo; anything else keeps the previous one.
async function adoptLogoDataUrl(dataUrl, asEdit) {
  if (typeof dataUrl !== 'string' || !dataUrl.startsWith('data:image/')) return false;
  if (!imageDataUrlComplete(dataUrl)) return false;
  const image = new Image();
  image.src = dataUrl;
  try {
    await decodeImage(image, 15000);
  } catch (_) {
    return false;
  }
  if (!(image.naturalWidth > 0 && image.naturalHeight > 0) && !/^data:image\/svg/.test(dataUrl)) return false;
  edit.setLogoImage(image, dataUrl, asEdit === true);
  return true;
}

function showLogoThumbnail() {
  const logoDataUrl = edit.logoDataUrl();
  const thumb = $('logoPreviewImg');
  const empty = $('logoPreviewEmpty');
  if (thumb) {
    thumb.hidden = !logoDataUrl;
    if (logoDataUrl) thumb.src = logoDataUrl;
  }
  if (empty) empty.hidden = !!logoDataUrl;
}

function readLogoFile(file) {
  if (!file) return;
  const reader = new FileReader();
  reader.onload = async () => {
    await adoptLogoDataUrl(reader.result, true);
  };
  reader.readAsDataURL(file);
}

function applyLogoTimingRows() {
  const row = $('logoTimeRow');
  if (row) row.hidden = $('logoTimingSelect').value !== 'custom';
}

function onLogoSettingChanged(event) {
  applyLogoTimingRows();
  // One field's typing is one undo step.
  const gesture = event && event.type === 'input' ? `logo:${event.target.id}` : null;
  edit.setLogoTexts(logoSettings(), gesture);
}

// Puts the branding controls in line with the edit's texts (after an undo).
function applyLogoTextsToControls(texts) {
  if (!texts) return;
  const set = (id, value) => {
    const el = $(id);
    if (el) el.value = value;
  };
  set('logoTextInput', texts.text);
  setSelectIfOffered($('logoPositionSelect'), texts.position);
  setSelectIfOffered($('logoTimingSelect'), texts.timing);
  set('logoStartInput', texts.startTime);
  set('logoEndInput', texts.endTime);
  applyLogoTimingRows();
}

function applyLogoToggleState() {
  const button = $('btnToggleLogo');
  if (!button) return;
  const logoEnabled = edit.logoEnabled();
  button.classList.toggle('toggle-on', logoEnabled);
  button.setAttribute('aria-pressed', logoEnabled ? 'true' : 'false');
  if (logoEnabled) button.textContent = OVERLAY_TEXTS.logoOn;
  else button.textContent = logoSwitchUsed ? OVERLAY_TEXTS.logoOff : OVERLAY_TEXTS.logoOffFirst;
}

// The logo's views follow the edit: one redraw per change.
function logoFollowsEdit(change) {
  const { parts, cause } = change;
  if (!parts.logo) return;
  if (cause === 'project') logoSwitchUsed = true;
  if (cause === 'undo') applyLogoTextsToControls(edit.logoTexts());
  applyLogoToggleState();
  showLogoThumbnail();
}

// ---- Start-up ----

function initLogo() {
  const file = $('logoFileInput');
  file.addEventListener('change', () => {
    readLogoFile(file.files && file.files[0]);
    file.value = '';
  });
  $('logoTextInput').addEventListener('input', onLogoSettingChanged);
  $('logoStartInput').addEventListener('input', onLogoSettingChanged);
  $('logoEndInput').addEventListener('input', onLogoSettingChanged);
  $('logoPositionSelect').addEventListener('change', onLogoSettingChanged);
  $('logoTimingSelect').addEventListener('change', onLogoSettingChanged);
  $('btnToggleLogo').addEventListener('click', () => {
    logoSwitchUsed = true;
    edit.setLogoEnabled(!edit.logoEnabled());
  });
  for (const id of ['logoTextInput', 'logoStartInput', 'logoEndInput']) {
    $(id).addEventListener('change', edit.endGesture);
  }
  edit.adoptLogoTexts(logoSettings());
  edit.subscribe(logoFollowsEdit);
  applyLogoTimingRows();
  applyLogoToggleState();
  showLogoThumbnail();
}

return api;
})();
