// Records what the policy let through: violations, and whether a data: and a blob: image load.
(() => {
  const policy = { violations: [], images: {} };
  window.policy = policy;
  document.addEventListener("securitypolicyviolation", (e) => {
    policy.violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
  });
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  const image = (name, src) => {
    const img = new Image();
    img.onload = () => (policy.images[name] = "loaded");
    img.onerror = () => (policy.images[name] = "refused");
    img.src = src;
  };
  image("data", `data:image/png;base64,${png}`);
  const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
  image("blob", URL.createObjectURL(new Blob([bytes], { type: "image/png" })));
})();
