// The bar at the bottom of the window: notice, then back control, note and main controls.
export function PageBar({ back, note, notice, children }) {
  return (
    <div className="wb-pagebar">
      <div className="wb-pagebar-inner">
        {notice}
        <div className="wb-pagebar-row">
          {back}
          <div className="wb-muted wb-pagebar-note">{note}</div>
          {children}
        </div>
      </div>
    </div>
  );
}
