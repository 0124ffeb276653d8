import { useCallback, useEffect, useRef, useState } from "react";

// The one confirm dialog. `askConfirm` answers true only for the OK button; Cancel,
// Escape, Enter and a click beside the card answer false.
export function useConfirm() {
  const [request, setRequest] = useState(null);
  const askConfirm = useCallback(
    ({ title, message, okLabel, cancelLabel }) =>
      new Promise((resolve) => setRequest({ title, message, okLabel, cancelLabel, resolve })),
    [],
  );
  const answer = useCallback(
    (yes) => {
      setRequest((r) => {
        r?.resolve(yes);
        return null;
      });
    },
    [],
  );
  const dialog = request ? <ConfirmDialog request={request} onAnswer={answer} /> : null;
  return { askConfirm, dialog };
}

function ConfirmDialog({ request, onAnswer }) {
  const ref = useRef(null);
  const cancelRef = useRef(null);
  useEffect(() => {
    const d = ref.current;
    if (d && !d.open) d.showModal();
    cancelRef.current?.focus();
  }, []);
  const onKeyDown = (e) => {
    if (e.key === "Enter" || e.key === "Escape") {
      e.preventDefault();
      onAnswer(false);
    }
  };
  const onClick = (e) => {
    if (e.target !== ref.current) return;
    const box = ref.current.getBoundingClientRect();
    const inside = e.clientX >= box.left && e.clientX <= box.right && e.clientY >= box.top && e.clientY <= box.bottom;
    if (!inside) onAnswer(false);
  };
  return (
    <dialog
      ref={ref}
      className="wb-confirm wb-card"
      role="alertdialog"
      aria-labelledby="wb-confirm-title"
      aria-describedby="wb-confirm-message"
      onKeyDown={onKeyDown}
      onCancel={(e) => {
        e.preventDefault();
        onAnswer(false);
      }}
      onClick={onClick}
    >
      <h2 id="wb-confirm-title" className="wb-card-title">
        {request.title}
      </h2>
      <p id="wb-confirm-message">{request.message}</p>
      <div className="wb-confirm-actions">
        <button type="button" className="wb-button-danger" onClick={() => onAnswer(true)}>
          {request.okLabel}
        </button>
        <button type="button" className="wb-button" ref={cancelRef} onClick={() => onAnswer(false)}>
          {request.cancelLabel}
        </button>
      </div>
    </dialog>
  );
}
